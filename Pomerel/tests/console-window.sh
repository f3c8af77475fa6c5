#!/usr/bin/env bash
# Runs the real tool runner on an X server of its own for each console verb it is given and looks for
# the console window the verb opens: its geometry, whether it stays open after the tool ended, a screenshot.
#
#   console-window.sh <runner> <screenshot folder> <image> <name>=<window name pattern>=<verb>[,<arg>...] ...
#
# For each case writes <name>.rc (the runner's exit code), <name>.out (what the runner itself wrote),
# <name>.window ("X Y WIDTH HEIGHT" of the console window, empty when none appeared) and <name>.held ("yes"
# when the window still served the user after the tool's own process had ended: its text could be selected).
set -euo pipefail
runner=$1 shots=$2 image=$3
shift 3
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"

# The window shows the tool's lines: dark letters on its light background.
window_has_text() { [ "$(count_pixels "$1" "$X" "$Y" "$WIDTH" "$HEIGHT" 'light < 80')" -gt 200 ]; }
# Selected text shows reversed: light letters on a dark band. With all of it selected, most of the window is
# dark.
window_selected() { share_above "$1" "$X" "$Y" "$WIDTH" "$HEIGHT" 'light < 80' 50; }

# tool_ended <pid>...: whether each process has ended and been reaped by its parent, the terminal (a
# process that has ended but not been reaped still answers kill -0).
tool_ended() {
  local p
  for p in "$@"; do ! kill -0 "$p" 2>/dev/null || return 1; done
}
# Whether the window is gone (held=no) or shows the selection (held=yes); sets held.
closed_or_selected() {
  if [ -z "$(visible_windows --name "$pattern")" ]; then held=no; return 0; fi
  shot_holds "$name-selected" window_selected && held=yes
}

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
  # The tool writes its few lines and ends at once; the window keeps them for the user.
  shot_when "$name" "the tool's lines in '$pattern'" window_has_text || true
  # The tool is the terminal's own child: the window is judged once it has ended and the terminal has reaped
  # it, so a window that closes with its tool has already been told to. A window that stays open still
  # answers the user: all of its text, selected with the pointer, shows reversed. One that closes handles
  # nothing more once its tool has ended, and is gone.
  held=no
  if terminal=$(xdotool getwindowpid "$wid" 2>/dev/null); then
    tools=()
    children=/proc/$terminal/task/$terminal/children
    if [ -e "/proc/$terminal" ] && [ ! -r "$children" ]; then
      echo "console-window.sh: cannot read $children, so cannot tell when the tool ends" >&2
      exit 1
    fi
    { read -r -a tools < "$children"; } 2>/dev/null || true
    wait_until "the end of the tool in '$pattern' (processes ${tools[*]:-none})" tool_ended "${tools[@]}"
    if [ -n "$(visible_windows --name "$pattern")" ]; then
      move_pointer $((X + 2)) $((Y + 2)) mousedown 1 || true
      move_pointer $((X + WIDTH - 3)) $((Y + HEIGHT - 3)) mouseup 1 || true
      wait_until "the text selected in '$pattern', or its window closed" closed_or_selected || true
    fi
  fi
  echo "$held" > "$shots/$name.held"
  xdotool windowkill "$wid" 2>/dev/null || true
done
