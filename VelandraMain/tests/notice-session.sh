#!/usr/bin/env bash
# Runs the real launcher on an X server of its own where no system image is set: waits for its
# notice, takes a screenshot, answers it with OK and closes the launcher.
#
#   notice-session.sh <VelandraMain executable> <screenshot folder>
#
# Writes the notice's geometry ("X Y WIDTH HEIGHT") to dialog.txt and the number of the launcher's
# windows left on screen after OK to after.txt.
set -euo pipefail
exe=$1 shots=$2
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"
windows() { visible_windows --class VelandraMain; }
one_window() { [ "$(windows | wc -l)" -eq 1 ]; }

start_program "$exe"
trap 'kill "$pid" 2>/dev/null || true' EXIT
# The launcher and its notice: two windows; the notice is the narrower.
wait_windows 2 --class VelandraMain
dialog="" smallest=""
for wid in $(windows); do
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  if [ -z "$smallest" ] || [ "$WIDTH" -lt "$smallest" ]; then
    smallest=$WIDTH dialog=$wid
    echo "$X $Y $WIDTH $HEIGHT" > "$shots/dialog.txt"
  fi
done
read -r dx dy dw dh < "$shots/dialog.txt"
# A design position of the 400 x 190 notice at its size on screen.
nx() { echo $((dx + $1 * dw / 400)); }
ny() { echo $((dy + $1 * dh / 190)); }
# The notice once it is painted (a loaded machine may map it well before it draws): its dark body, and its
# message in light letters on it (as NoSystemImageTest.cpp judges them).
notice_painted() {
  pixel_is "$1" "$(nx 6)" "$(ny 130)" 'r == 28 && g == 35 && b == 43' &&
    [ "$(count_pixels "$1" "$(nx 28)" "$(ny 58)" $(($(nx 372) - $(nx 28))) $(($(ny 120) - $(ny 58))) 'light > 150')" -gt $((200 * dw / 400)) ]
}
shot_when 1-notice "the notice painted" notice_painted
# The OK button, centred near the bottom.
move_pointer $((dx + dw / 2)) $((dy + dh * 154 / 190)) click 1
wait_until "the notice to close" one_window
shot 2-after
windows | wc -l > "$shots/after.txt"
