#!/usr/bin/env bash
# Runs the real tool runner on an X server of its own for each console verb it is given and looks for
# the console window the verb opens: its geometry, whether it stays open after the tool ended, a screenshot.
#
#   console-window.sh <runner> <screenshot folder> <image> <name>=<window name pattern>=<verb>[,<arg>...] ...
#
# For each case writes <name>.rc (the runner's exit code), <name>.out (what the runner itself wrote),
# <name>.window ("X Y WIDTH HEIGHT" of the console window, empty when none appeared) and <name>.held ("yes"
# when the window was still open a second after the tool's lines showed in it).
set -euo pipefail
runner=$1 shots=$2 image=$3
shift 3
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"

# The window shows the tool's lines: dark letters on its light background.
window_has_text() { [ "$(count_pixels "$1" "$X" "$Y" "$WIDTH" "$HEIGHT" 'light < 80')" -gt 200 ]; }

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
  if ! wait_windows 1 --name "$pattern"; then
    echo "$name: no window '$pattern'; the runner ended with $(exit_text "$(cat "$shots/$name.rc")")" >&2
    program_log="$shots/$name.out" show_output
    continue
  fi
  wid=$(visible_windows --name "$pattern" | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "$X $Y $WIDTH $HEIGHT" > "$shots/$name.window"
  # The tool writes its few lines and ends at once; the window keeps them for the user. Once they show,
  # a window that closed with its tool is gone within a second.
  shot_when "$name" "the tool's lines in '$pattern'" window_has_text || true
  sleep 1
  if [ -n "$(visible_windows --name "$pattern")" ]; then echo yes; else echo no; fi > "$shots/$name.held"
  xdotool windowkill "$wid" 2>/dev/null || true
done
