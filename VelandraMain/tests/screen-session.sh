#!/usr/bin/env bash
# Runs the real launcher on an X server of its own: clicks the one-click repair tile, which starts the
# real Kestrum; checks that the launcher is gone while Kestrum runs, closes Kestrum once its scan has
# ended and checks that the launcher is back, then closes the launcher. Screenshots at each step.
#
#   screen-session.sh <VelandraMain executable> <Kestrum state file> <screenshot folder>
set -euo pipefail
exe=$1 state=$2 shots=$3
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"
: > "$state"
visible() { visible_windows --class "$1" | head -n 1; }
wait_visible() { wait_windows 1 --class "$1"; }   # until a window of that class is shown
click() { move_pointer $(($1 + $3)) $(($2 + $4)) click 1; }   # click <win x> <win y> <dx> <dy>

# The tile area's colour (the launcher's, and Kestrum's header).
back='r == 241 && g == 244 && b == 253'
# The launcher painted: the first tile white, the tile area's colour beside the last row's first tile.
launcher_painted() {
    pixel_is "$1" $((lx + 420)) $((ly + 60)) 'r == 255 && g == 255 && b == 255' &&
        [ "$(count_pixels "$1" $((lx + 450)) $((ly + 540)) 100 60 "$back")" -gt 5400 ]
}
# The launcher painted again where it was: the first pixel of the tile area's colour on the screenshot
# before (the one ScreenTest.cpp compares) has it again.
first_back_pixel() {
    convert "$1" -colorspace sRGB -type TrueColor -depth 8 txt:- |
        awk -F '[:,]' 'NR > 1 && /\(241,244,253[,)]/ { print $1, $2; exit }'
}
launcher_back() { pixel_is "$1" "$bx" "$by" "$back" && launcher_painted "$1"; }
# Kestrum's scanned header: the progress track gone, the finished picture at the header's left.
kestrum_scanned() {
    pixel_is "$1" $((kx + 201 + 130 + 560 - 8)) $((ky + 60 + 94 + 4)) 'abs(r - 241) + abs(g - 244) + abs(b - 253) <= 12' &&
        share_above "$1" $((kx + 201 + 30 + 8)) $((ky + 60 + 20 + 8)) 64 64 'abs(r - 47) + abs(g - 124) + abs(b - 246) <= 40' 20
}
# The disk tool painted: its disk-check button (the accent colour) centred at the bottom.
dravick_painted() { pixel_is "$1" $((dx + 213)) $((dy + 320)) 'b > r + 80 && b > 180'; }

start_program "$exe"
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_visible VelandraMain
lwid=$(visible VelandraMain)
eval "$(xdotool getwindowgeometry --shell "$lwid")"
lx=$X ly=$Y
shot_when 1-launcher "the launcher's tiles" launcher_painted
read -r bx by < <(first_back_pixel "$shots/1-launcher.png")

# The first tile: tile area at (210, 38), first cell at (12, 2) in it, 212 x 94.
click "$lx" "$ly" $((210 + 12 + 106)) $((38 + 2 + 47))
wait_visible Kestrum
kwid=$(visible Kestrum)
wait_state "$state" '^scan-finished'
eval "$(xdotool getwindowgeometry --shell "$kwid")"
kx=$X ky=$Y
shot_when 2-kestrum-running "Kestrum's scanned header" kestrum_scanned
if [ -n "$(visible VelandraMain)" ]; then echo "the launcher stayed visible while Kestrum ran" >&2; exit 1; fi
echo "launcher-hidden-while-kestrum-runs" >> "$shots/session.log"

# Kestrum's close button, then its question about the problems left: "Close Anyway".
click "$kx" "$ky" $((1150 - 40 + 12)) $((12 + 12))
wait_windows 2 --class Kestrum
click "$kx" "$ky" $(((1150 - 560) / 2 + 560 - 10 - 50)) $(((760 - 190) / 2 + 141 + 18))
wait_visible VelandraMain
wait_no_window --class Kestrum
echo "launcher-shown-again" >> "$shots/session.log"
shot_when 3-launcher-back "the launcher painted again" launcher_back

# Once the disk tool is built beside the launcher, its tile (second row, second cell) opens it without
# hiding the launcher, which does not wait for it.
if [ -x "$(dirname "$exe")/Dravick" ]; then
    click "$lx" "$ly" $((210 + 12 + 214 + 106)) $((38 + 2 + 97 + 47))
    wait_visible Dravick
    eval "$(xdotool getwindowgeometry --shell "$(visible Dravick)")"
    dx=$X dy=$Y
    shot_when 4-disk-tool "the disk tool's window" dravick_painted
    [ -n "$(visible VelandraMain)" ] || { echo "the launcher hid for the disk tool" >&2; exit 1; }
    echo "disk-tool-beside-launcher" >> "$shots/session.log"
    kill "$(xdotool getwindowpid "$(visible Dravick)")"
    wait_no_window --class Dravick
fi

# The launcher's close button (24 x 24 at 33 from the right edge, 7 from the top).
click "$lx" "$ly" $((1100 - 36 + 15)) $((4 + 15))
wait_exit
