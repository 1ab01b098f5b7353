#!/bin/sh
# The README's screenshots: the main window with each bundled sample, at the fit and at 400 % over the
# Tsugaru Strait, taken from a virtual X server under the openbox window manager (as a user sees it,
# maximised). The title bar shows the data file's path: the samples are opened from a neutral copy in
# /tmp/station, not from the machine's checkout. Usage: tools/screenshots.sh [build folder] [output
# folder]; defaults: build/ and docs/.
# Needs xvfb-run, openbox and ImageMagick's import (scripts/packages.txt).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
mkdir -p "${2:-$root/docs}"
out=$(cd "${2:-$root/docs}" && pwd)
work=$(mktemp -d)
station=${TMPDIR:-/tmp}/station
if [ -e "$station" ]; then
  echo "$station exists already: the samples are copied there for the pictures" >&2
  exit 1
fi
mkdir "$station"
trap 'rm -rf "$work" "$station"' EXIT

# One picture: a fresh settings store (English, and the placement asked for), the program started with
# the sample, the screen taken once the file is open and painted.
shot() {
  picture=$1 sample=$2 placement=$3
  rm -rf "$work/config" "$work/data"
  mkdir -p "$work/config/Brolvaneth" "$work/data"
  printf '[ViewerOptions]\nCodePageNum=1252\n[OpenOptions]\n%s' "$placement" >"$work/config/Brolvaneth/Pelisk.ini"
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
      openbox --sm-disable >/dev/null 2>&1 & wm=$!
      sleep 1
      "$0" "$1" >/dev/null 2>&1 & app=$!
      sleep 6
      import -window root "$2"
      kill $app 2>/dev/null; wait $app 2>/dev/null
      kill $wm 2>/dev/null; wait $wm 2>/dev/null
      exit 0' "$build/Pelisk" "$sample" "$out/$picture"
  echo "$out/$picture"
}

fit='OpenIsApplyScaleLonLat=0\n'
# The strait between Honshu and Hokkaido, where the coast is easiest to judge.
tsugaru='OpenIsApplyScaleLonLat=1\nOpenScale=4\nOpenLon=140.5\nOpenLat=41.4\n'
for original in "$root"/samples/*.avh "$root"/samples/*.pro; do
  [ -f "$original" ] || continue
  sample="$station/$(basename "$original")"
  cp "$original" "$sample"
  name=$(basename "$sample" | sed 's/\.[^.]*$//')
  shot "screenshot-$name-fit.png" "$sample" "$(printf "$fit")"
  shot "screenshot-$name-tsugaru-400.png" "$sample" "$(printf "$tsugaru")"
done
