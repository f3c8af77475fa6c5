#!/usr/bin/env bash
# Runs the real launcher on an X server (under xvfb-run) where no system image is set: waits for its
# notice, takes a screenshot, answers it with OK and closes the launcher.
#
#   notice-session.sh <VelandraMain executable> <screenshot folder>
#
# Writes the notice's geometry ("X Y WIDTH HEIGHT") to dialog.txt and the number of the launcher's
# windows left on screen after OK to after.txt.
set -euo pipefail
exe=$1 shots=$2
mkdir -p "$shots"
shot() { import -window root "$shots/$1.png"; }
windows() { xdotool search --onlyvisible --class VelandraMain 2>/dev/null || true; }

"$exe" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
# The launcher and its notice: two windows.
for _ in $(seq 1 300); do
  [ "$(windows | wc -l)" -ge 2 ] && break
  sleep 0.1
done
dialog="" smallest=""
for wid in $(windows); do
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  if [ -z "$smallest" ] || [ "$WIDTH" -lt "$smallest" ]; then
    smallest=$WIDTH dialog=$wid
    echo "$X $Y $WIDTH $HEIGHT" > "$shots/dialog.txt"
  fi
done
[ "$(windows | wc -l)" -ge 2 ] || { echo "no notice appeared" >&2; : > "$shots/dialog.txt"; }
read -r dx dy dw dh < "$shots/dialog.txt" || true
# The notice once it is painted (a loaded machine may map it well before it draws its dark body).
for _ in $(seq 1 100); do
  sleep 0.2
  shot 1-notice
  [ -n "${dw:-}" ] || break
  [ "$(convert "$shots/1-notice.png" -format "%[pixel:p{$((dx + 6)),$((dy + dh * 130 / 190))}]" info:)" != "srgb(0,0,0)" ] && break
done
sleep 0.5
shot 1-notice
if [ -n "${dw:-}" ]; then
  # The OK button, centred near the bottom.
  xdotool mousemove --sync $((dx + dw / 2)) $((dy + dh * 154 / 190)) click 1
  sleep 1
fi
shot 2-after
windows | wc -l > "$shots/after.txt"
