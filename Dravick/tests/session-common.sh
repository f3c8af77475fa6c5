# The parts every Dravick screen session shares; sourced by a session script once it has set exe, shots,
# factor and lang from its arguments.

source "$(dirname "${BASH_SOURCE[0]}")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"

# A design-pixel value at the factor.
s() { awk -v v="$1" -v f="$factor" 'BEGIN { printf "%d", v * f + 0.5 }'; }
# Clicks at a point given in design pixels of the main window.
click() { move_pointer $((wx + $(s "$1"))) $((wy + $(s "$2"))) click 1; }
windows() { visible_windows --class Dravick; }
only_main_window() { [ "$(windows | wc -l)" -le 1 ]; }
# A design point of the main window on the screen.
sx() { echo $((wx + $(s "$1"))); }
sy() { echo $((wy + $(s "$1"))); }

# Colours as ScreenTest.cpp judges them (each channel within 3 of the window's own colours).
accent='b > r + 80 && b > 180'
background='abs(r - 241) <= 3 && abs(g - 244) <= 3 && abs(b - 253) <= 3'
frame='abs(r - 211) <= 3 && abs(g - 214) <= 3 && abs(b - 223) <= 3'
title_band='abs(r - 248) <= 3 && abs(g - 248) <= 3 && abs(b - 253) <= 3'
white='r >= 252 && g >= 252 && b >= 252'
# The main window painted: its frame, background, the TRIM and disk-check buttons and the drive's state
# text (dark pixels in the first line of the state label).
window_painted() {
  pixel_is "$1" "$wx" "$((wy + $(s 175)))" "$frame" &&
    pixel_is "$1" "$((wx + 3))" "$(sy 40)" "$background" &&
    pixel_is "$1" "$(sx 415)" "$(sy 121)" "$accent" &&
    pixel_is "$1" "$(sx 213)" "$(sy 320)" "$accent" &&
    [ "$(count_pixels "$1" "$(sx 24)" "$(sy 94)" $(($(s 379) - $(s 24))) 1 'light < 100')" -gt 10 ]
}
# The window no longer dimmed.
window_undimmed() { pixel_is "$1" "$((wx + 3))" "$(sy 40)" "$background"; }

# Starts Dravick with the language file and waits for its window: sets pid, wid, wx and wy, and writes
# the window's geometry ("X Y WIDTH HEIGHT") to window.txt.
start_dravick() {
  start_program "$exe" "$lang"
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  wait_window --class Dravick
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  wx=$X wy=$Y
  echo "$X $Y $WIDTH $HEIGHT" > "$shots/window.txt"
}

# Waits for the message window beside the main one and writes its geometry ("X Y WIDTH HEIGHT") to
# dialog.txt; sets dx, dy, dw and dh.
dialog_shown() {
  local d
  for d in $(windows); do
    [ "$d" = "$wid" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$d")"
    echo "$X $Y $WIDTH $HEIGHT" > "$shots/dialog.txt"
    return 0
  done
  return 1
}
wait_dialog() {
  : > "$shots/dialog.txt"
  wait_until "a message window" dialog_shown
  read -r dx dy dw dh < "$shots/dialog.txt"
}
# The 400 x 190 message painted over the dimmed window: its title band, its white body, its OK button at
# design x `ok` and the window dimmed around it.
message_painted() {
  local ok=$2
  pixel_is "$1" "$((dx + $(s 200)))" "$((dy + $(s 4)))" "$title_band" &&
    pixel_is "$1" "$((dx + $(s 200)))" "$((dy + $(s 40)))" "$white" &&
    pixel_is "$1" "$((dx + $(s "$ok")))" "$((dy + $(s 158)))" "$accent" &&
    pixel_is "$1" "$((wx + 3))" "$(sy 40)" 'light < 100'
}

# Clicks the close button at the top right; fails when Dravick does not end.
close_dravick() {
  click $((526 - 16)) 16
  wait_exit
}
