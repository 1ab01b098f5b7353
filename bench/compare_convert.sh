#!/usr/bin/env bash
# The console conversion of a 2048 x 6000 calibrated swath to PNG and TIFF, side by side in one run with GDAL
# and libvips doing the same from a 16-bit PGM of the same values, and with the PNG encode alone of the same
# 8-bit image. The cases run interleaved (the machine's load falls on all of them alike) and the medians give:
#   pelisk / fastest other   (the goal: at most 0.6)
#   pelisk / PNG encode alone (the goal: at most 1.25; libpng and zlib set that floor)
# GDAL (gdal-bin) and libvips (libvips-tools) are installed when missing; the tests do not need them.
# usage: bench/compare_convert.sh [REPETITIONS]   (from the repository, after the build in build/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
reps="${1:-5}"

missing=()
command -v gdal_translate >/dev/null || missing+=(gdal-bin)
command -v vips >/dev/null || missing+=(libvips-tools)
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
    { $sudo apt-get update >/dev/null && $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null; }
fi

cmake --build "$root/build" -j4 --target bench_convert Pelisk mkstation >/dev/null
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$root/build/bench/bench_convert" \
  --benchmark_filter='PeliskConsole_PngTiff|GdalTranslate_PngTiff|Vips_PngTiff|PngEncodeAlone' \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null

python3 - "$out" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
times = {}
for r in runs:
    if r.get("run_type") != "iteration" or r.get("error_occurred"):
        continue
    name = r["run_name"].split("/")[0].removeprefix("BM_")
    times.setdefault(name, []).append(r["real_time"])
med = {k: statistics.median(v) for k, v in times.items()}
for k, v in sorted(med.items(), key=lambda kv: kv[1]):
    print(f"{k:28s} {v:8.0f} ms  (median of {len(times[k])})")
pelisk = med.get("PeliskConsole_PngTiff")
others = [med[k] for k in ("GdalTranslate_PngTiff", "Vips_PngTiff") if k in med]
if pelisk and others:
    print(f"pelisk / fastest of GDAL, libvips: {pelisk / min(others):.2f}  (goal <= 0.60)")
if pelisk and "PngEncodeAlone" in med:
    print(f"pelisk / PNG encode alone:         {pelisk / med['PngEncodeAlone']:.2f}  (goal <= 1.25)")
PY
