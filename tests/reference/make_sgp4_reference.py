#!/usr/bin/python3
"""Writes sgp4_verification.csv: the near-Earth cases of the Spacetrack Report No. 3 verification set
(SGP4-VER.TLE with its reference output tcppver.out, both shipped by Debian's python3-sgp4).

Lines:  E,<catalogue>,<n0 rad/min>,<e0>,<i0 rad>,<node rad>,<perigee rad>,<M0 rad>,<B*>
        P,<minutes since epoch>,<x km>,<y km>,<z km>,<vx km/s>,<vy km/s>,<vz km/s>
The elements are the TLE values as the reference read them; the positions are the reference's own output."""
import os
import sys

import sgp4
from sgp4.api import Satrec

here = os.path.dirname(os.path.abspath(__file__))
pkg = os.path.dirname(sgp4.__file__)

sats = {}
lines = [l.rstrip("\n") for l in open(os.path.join(pkg, "SGP4-VER.TLE")) if not l.startswith("#")]
i = 0
while i + 1 < len(lines):
    if lines[i].startswith("1 ") and lines[i + 1].startswith("2 "):
        s = Satrec.twoline2rv(lines[i], lines[i + 1][:69])
        sats[s.satnum] = s
        i += 2
    else:
        i += 1

out = []
current = None
for raw in open(os.path.join(pkg, "tcppver.out")):
    f = raw.split()
    if not f:
        continue
    if len(f) == 2 and f[1] == "xx":
        current = sats.get(int(f[0]))
        if current is not None and current.method == "n":
            s = current
            out.append("E,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g"
                       % (s.satnum, s.no_kozai, s.ecco, s.inclo, s.nodeo, s.argpo, s.mo, s.bstar))
        else:
            current = None
        continue
    if current is None or len(f) < 7:
        continue
    out.append("P," + ",".join(f[:7]))

with open(os.path.join(here, "sgp4_verification.csv"), "w") as fh:
    fh.write("# near-Earth cases of SGP4-VER.TLE / tcppver.out (python3-sgp4 %s)\n" % sgp4.__version__
             if hasattr(sgp4, "__version__") else "# near-Earth cases of SGP4-VER.TLE / tcppver.out\n")
    fh.write("\n".join(out) + "\n")
print("%d lines" % len(out), file=sys.stderr)
