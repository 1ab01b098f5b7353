#!/usr/bin/python3
"""Writes swath_reference.csv and swath_reference_station_pointing.csv: AVHRR pixel positions of two NOAA-19 passes over the Sea of Japan computed by
Debian's python3-pyorbital (its own SGP4 orbit, sidereal time, WGS-84 intersection and geodetic latitude)
from the public element set in noaa19.tle.

The instrument is given the station's scan angles (maxAngle / 1023.5 * (1024 - u), maxAngle 0.9664123687741621
rad) and line times (v / 6 s after the pass start, no per-sample delay). swath_reference.csv keeps pyorbital's
own pointing (the geodetic sub-point, scan about the velocity); swath_reference_station_pointing.csv gives
pyorbital the station's pointing (geocentric nadir, scan about the horizontal along-track axis), so that only
the orbit, sidereal time and intersection remain independent.

Lines: pass,<ascending 0/1>,<start yyyy-mm-ddThh:mm:ss.fff>,<lines>
       P,<pass>,<line value v>,<scan position u>,<lon deg>,<lat deg>"""
import os
from datetime import datetime

import numpy as np
from pyorbital import geoloc
from pyorbital.geoloc import ScanGeometry, compute_pixels, get_lonlatalt, qrotate, vnorm
from pyorbital.orbital import Orbital

here = os.path.dirname(os.path.abspath(__file__))
name, l1, l2 = [l.strip() for l in open(os.path.join(here, "noaa19.tle"))][:3]
orb = Orbital(name, line1=l1, line2=l2)

MAX_ANGLE = 0.9664123687741621
PASSES = [  # start, lines, ascending
    (datetime(2012, 12, 11, 4, 1, 40, 0), 1200, 1),
    (datetime(2012, 12, 11, 16, 24, 50, 0), 1200, 0),
]
LINES = [0.5, 1.5, 300.5, 599.5, 600.5, 900.5, 1198.5, 1199.5]
SAMPLES = [0.5, 1.5, 100.5, 512.5, 1000.5, 1023.5, 1024.5, 1047.5, 1535.5, 1947.5, 2046.5, 2047.5]


class StationScan(ScanGeometry):
    """The station's pointing: geocentric nadir, scan plane about the horizontal along-track axis."""

    def vectors(self, pos, vel, roll=0.0, pitch=0.0, yaw=0.0):
        nadir = -pos / vnorm(pos)
        cross = np.cross(vel, nadir, 0, 0, 0)
        cross /= vnorm(cross)
        along = np.cross(nadir, cross, 0, 0, 0)
        along /= vnorm(along)
        return qrotate(nadir, along, self.fovs[0] + roll)


def positions(geometry_class, start, lines, samples):
    vv, uu = np.meshgrid(np.array(lines), np.array(samples), indexing="ij")
    theta = MAX_ANGLE / 1023.5 * (1024.0 - uu)
    fovs = np.vstack((theta.ravel(), np.zeros(theta.size)))
    seconds = (vv / 6.0).ravel()
    sgeom = geometry_class(fovs, seconds)
    times = sgeom.times(start)
    xyz = compute_pixels(orb, sgeom, times)
    lon, lat, _ = get_lonlatalt(xyz, times)
    return vv.ravel(), uu.ravel(), lon, lat


def distance_km(lon1, lat1, lon2, lat2):
    p1, p2 = np.radians(lat1), np.radians(lat2)
    d = np.radians(lon1 - lon2)
    c = np.sin(p1) * np.sin(p2) + np.cos(p1) * np.cos(p2) * np.cos(d)
    return 6371.0 * np.arccos(np.clip(c, -1, 1))


for geometry, fname in ((ScanGeometry, "swath_reference.csv"),
                        (StationScan, "swath_reference_station_pointing.csv")):
    out = ["# NOAA-19 passes located by python3-pyorbital (%s); see make_swath_reference.py" % geometry.__name__]
    for i, (start, nlines, asc) in enumerate(PASSES):
        out.append("pass,%d,%d,%s,%d" % (i, asc, start.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3], nlines))
        v, u, lon, lat = positions(geometry, start, LINES, SAMPLES)
        for a, b, c, d in zip(v, u, lon, lat):
            out.append("P,%d,%.1f,%.1f,%.9f,%.9f" % (i, a, b, c, d))
        if geometry is StationScan:
            v2, u2, lon2, lat2 = positions(ScanGeometry, start, LINES, SAMPLES)
            print("pass %d: the two pointings differ by up to %.2f km" % (i, distance_km(lon, lat, lon2, lat2).max()))
    with open(os.path.join(here, fname), "w") as fh:
        fh.write("\n".join(out) + "\n")
