#!/usr/bin/env bash
# Runs the real tool runner on an X server (under xvfb-run) for each console verb it is given and looks for
# the console window the verb opens: its geometry, whether it stays open after the tool ended, a screenshot.
#
#   console-window.sh <runner> <screenshot folder> <image> <name>=<window name pattern>=<verb>[,<arg>...] ...
#
# For each case writes <name>.rc (the runner's exit code), <name>.out (what the runner itself wrote),
# <name>.window ("X Y WIDTH HEIGHT" of the console window, empty when none appeared) and <name>.held ("yes"
# when the window was still open a second after the tool had been called).
set -euo pipefail
runner=$1 shots=$2 image=$3
shift 3
mkdir -p "$shots"
shot() { import -window root "$shots/$1.png"; }

for spec in "$@"; do
  name=${spec%%=*}
  rest=${spec#*=}
  pattern=${rest%%=*}
  IFS=, read -r -a args <<< "${rest#*=}"
  set +e
  "$runner" "${args[@]}" > "$shots/$name.out" 2>&1
  echo $? > "$shots/$name.rc"
  set -e
  : > "$shots/$name.window"
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  if [ -n "$wid" ]; then
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "$X $Y $WIDTH $HEIGHT" > "$shots/$name.window"
    # The tool writes its few lines and ends at once; the window keeps them for the user.
    sleep 1
    if xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1; then echo yes; else echo no; fi > "$shots/$name.held"
    shot "$name"
    xdotool windowkill "$wid" 2>/dev/null || true
  fi
done
