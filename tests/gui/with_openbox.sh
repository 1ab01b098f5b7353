#!/bin/sh
# Runs a command on the current X display under the openbox window manager, started for it and ended after.
openbox --sm-disable --config-file /dev/null >/dev/null 2>&1 &
wm=$!
# Time for openbox to take the screen before the first window maps.
sleep 1
PELISK_TEST_WM=openbox "$@"
rc=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $rc
