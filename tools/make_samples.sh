#!/usr/bin/env bash
# Regenerates the bundled samples: a NOAA-19 channel 4 swath over the Sea of Japan and a Mercator grid of the
# same area, both filled with mkstation's synthetic scene, its land and sea from the full-resolution coast file
# (built next to the program, one folder above mkstation's). The files come out the same byte for byte on every
# run (the end-to-end tests check that against the committed ones).
# usage: tools/make_samples.sh [MKSTATION [OUTPUT_FOLDER [COAST_FILE]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mkstation="${1:-$root/build/tools/mkstation}"
out="${2:-$root/samples}"
coast="${3:-$(dirname "$mkstation")/../gshhs_f.coast}"
mkdir -p "$out"
calibration=(--channel 4 --slope 0.1 --offset -90 --max 1400 --coast "$coast")

# The northbound afternoon pass closest over 135 E 40 N on 11 December 2012, 400 lines around that moment.
"$mkstation" --kind swath --tle "$root/tests/reference/noaa19.tle" --date 2012-12-11 --pass-near 135,40 \
  --ascending --lines 400 --pattern scene "${calibration[@]}" -o "$out/n19_20121211_0402.avh"

# The same scene on a Mercator grid, dated at the swath's start.
"$mkstation" --kind projection --projection mercator --bounds 128,142,34,46 --size 600x500 \
  --tle "$root/tests/reference/noaa19.tle" --date 2012-12-11 --time 04:02:48 --pattern scene \
  "${calibration[@]}" --data-type-text "Brightness temperature" -o "$out/seajapan.pro"
