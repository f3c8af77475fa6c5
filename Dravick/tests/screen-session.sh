#!/usr/bin/env bash
# Runs the real Dravick on an X server (under xvfb-run): shows the drive's state, asks to switch TRIM and
# refuses, starts a disk check and closes the window, taking a screenshot at each step.
#
#   screen-session.sh <Dravick executable> <screenshot folder> <DPI factor> <language file>
#
# Writes the window's geometry ("X Y WIDTH HEIGHT") to <screenshot folder>/window.txt.
set -euo pipefail
exe=$1 shots=$2 factor=$3 lang=$4
source "$(dirname "$0")/session-common.sh"

start_dravick
sleep 1
shot 1-window

# The TRIM button (400, 105, 100 x 32), then the question's Cancel button: the 400 x 190 question is
# centred on the window, its Cancel button at (89, 142, 103 x 32).
click 450 121
sleep 1
shot 2-question
click $(((526 - 400) / 2 + 89 + 51)) $(((350 - 190) / 2 + 142 + 16))
sleep 0.5
shot 3-refused

# The disk check (the button centred at the bottom): its output comes in a console window of its own.
click 263 320
: > "$shots/console.txt"
for _ in $(seq 1 100); do
  cid=$(xdotool search --onlyvisible --name 'chkdsk' 2>/dev/null | head -n 1 || true)
  if [ -n "$cid" ]; then
    eval "$(xdotool getwindowgeometry --shell "$cid")"
    echo "$X $Y $WIDTH $HEIGHT" > "$shots/console.txt"
    break
  fi
  sleep 0.1
done
sleep 1
shot 4-console
# Then the close button at the top right.
close_dravick
