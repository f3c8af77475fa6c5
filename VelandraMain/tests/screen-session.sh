#!/usr/bin/env bash
# Runs the real launcher on an X server (under xvfb-run): clicks the one-click repair tile, which starts the
# real Kestrum; checks that the launcher is gone while Kestrum runs, closes Kestrum once its scan has
# ended and checks that the launcher is back, then closes the launcher. Screenshots at each step.
#
#   screen-session.sh <VelandraMain executable> <Kestrum state file> <screenshot folder>
set -euo pipefail
exe=$1 state=$2 shots=$3
mkdir -p "$shots"
: > "$state"
shot() { import -window root "$shots/$1.png"; }
visible() { xdotool search --onlyvisible --class "$1" 2>/dev/null | head -n 1; }
wait_visible() {   # wait_visible <class>: until a window of that class is shown (at most 60 s)
    for _ in $(seq 1 600); do
        [ -n "$(visible "$1")" ] && return 0
        sleep 0.1
    done
    echo "no visible window of class $1" >&2
    return 1
}
click() { xdotool mousemove --sync $(($1 + $3)) $(($2 + $4)) click 1; }   # click <win x> <win y> <dx> <dy>

"$exe" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_visible VelandraMain
lwid=$(visible VelandraMain)
eval "$(xdotool getwindowgeometry --shell "$lwid")"
lx=$X ly=$Y
sleep 1
shot 1-launcher

# The first tile: tile area at (210, 38), first cell at (12, 2) in it, 212 x 94.
click "$lx" "$ly" $((210 + 12 + 106)) $((38 + 2 + 47))
wait_visible Kestrum
kwid=$(visible Kestrum)
for _ in $(seq 1 900); do grep -q '^scan-finished' "$state" && break; sleep 0.1; done
grep -q '^scan-finished' "$state" || { echo "Kestrum did not finish its scan" >&2; exit 1; }
sleep 0.5
shot 2-kestrum-running
if [ -n "$(visible VelandraMain)" ]; then echo "the launcher stayed visible while Kestrum ran" >&2; exit 1; fi
echo "launcher-hidden-while-kestrum-runs" >> "$shots/session.log"

# Kestrum's close button, then its question about the problems left: "Close Anyway".
eval "$(xdotool getwindowgeometry --shell "$kwid")"
click "$X" "$Y" $((1150 - 40 + 12)) $((12 + 12))
sleep 1
click "$X" "$Y" $(((1150 - 560) / 2 + 560 - 10 - 50)) $(((760 - 190) / 2 + 141 + 18))
wait_visible VelandraMain
if [ -n "$(visible Kestrum)" ]; then echo "Kestrum still shown" >&2; exit 1; fi
echo "launcher-shown-again" >> "$shots/session.log"
sleep 0.5
shot 3-launcher-back

# Once the disk tool is built beside the launcher, its tile (second row, second cell) opens it without
# hiding the launcher, which does not wait for it.
if [ -x "$(dirname "$exe")/Dravick" ]; then
    click "$lx" "$ly" $((210 + 12 + 214 + 106)) $((38 + 2 + 97 + 47))
    wait_visible Dravick
    sleep 0.5
    shot 4-disk-tool
    [ -n "$(visible VelandraMain)" ] || { echo "the launcher hid for the disk tool" >&2; exit 1; }
    echo "disk-tool-beside-launcher" >> "$shots/session.log"
    kill "$(xdotool getwindowpid "$(visible Dravick)")"
    sleep 0.5
fi

# The launcher's close button (24 x 24 at 33 from the right edge, 7 from the top).
click "$lx" "$ly" $((1100 - 36 + 15)) $((4 + 15))
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "the launcher did not close" >&2; exit 1; fi
wait "$pid"
