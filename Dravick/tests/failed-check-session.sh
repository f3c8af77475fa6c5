#!/usr/bin/env bash
# Runs the real Dravick on an X server (under xvfb-run) on a PC whose disk check cannot be started: clicks
# Check Disk, takes a screenshot of the message that says so, answers it and closes the window.
#
#   failed-check-session.sh <Dravick executable> <screenshot folder> <DPI factor> <language file>
#
# Writes the window's geometry ("X Y WIDTH HEIGHT") to window.txt, the message's to dialog.txt.
set -euo pipefail
exe=$1 shots=$2 factor=$3 lang=$4
source "$(dirname "$0")/session-common.sh"

start_dravick
sleep 0.5

# The disk check (the button centred at the bottom); the message is a second window.
click 263 320
: > "$shots/dialog.txt"
for _ in $(seq 1 100); do
  for d in $(windows); do
    [ "$d" = "$wid" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$d")"
    echo "$X $Y $WIDTH $HEIGHT" > "$shots/dialog.txt"
  done
  [ -s "$shots/dialog.txt" ] && break
  sleep 0.1
done
sleep 0.5
shot 1-failed
if read -r dx dy dw dh < "$shots/dialog.txt"; then
  # Its one OK button, centred.
  xdotool mousemove --sync $((dx + dw / 2)) $((dy + $(s 158))) click 1
  sleep 0.5
fi
shot 2-answered

close_dravick
