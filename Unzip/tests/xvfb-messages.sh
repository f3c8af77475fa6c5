#!/usr/bin/env bash
# The real Unzip program in Chinese under Xvfb, at DPI factors 1 and 1.5: the message box for a blank output
# folder and the one for a wrong password, each photographed once painted and answered with Enter, after
# which the program ends. Each factor's session has a time limit of its own, well under ctest's.
#   xvfb-messages.sh <Unzip stub> <tovrel-mksfx> <artifacts folder> [<scale in percent>...]
set -euo pipefail
stub=$1 mksfx=$2 artifacts=$3
shift 3
scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(100 150)
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import 7z; do
  command -v "$tool" >/dev/null || { echo "xvfb-messages.sh: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/unzip-messages.XXXXXX")
trap 'rm -rf "$work"' EXIT

marker=$(sed -n 's/.*kMarkerName = "\(.*\)";/\1/p' "$here/../SfxLayout.h")
mkdir -p "$work/content"
echo "read me" > "$work/content/readme.txt"
echo "tovrel" > "$work/content/$marker"
(cd "$work/content" && 7z a -t7z -bd -mhe=on "-ppass word" "$work/archive.7z" -- readme.txt "$marker" >/dev/null)
"$mksfx" "$stub" "$work/archive.7z" "$work/Setup.exe"

cat > "$work/drive.sh" <<'EOF'
set -euo pipefail
work=$1 shots=$2 scale=$3
source "$4/tools/testsupport/screen-waits.sh"
mkdir -p "$shots" "$work/tmp" "$work/out"
chmod 700 "$work/tmp"
export TMPDIR="$work/tmp" LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/tmp" QT_FONT_DPI=$((96 * scale / 100))
unset TOVREL_SYSTEM_DRIVE
# The program alone is told the Chinese system language.
chinese_program() { start_program env LC_ALL=zh_CN.UTF-8 "$work/Setup.exe"; }
# named_window <pattern>: whether a window of the program shows whose title (its UTF-8 name, which xdotool's
# search by name does not read) matches; sets wid. Fails the session when the program has ended.
named_window() {
  local w
  for w in $(visible_windows --class '^Setup'); do
    if [[ "$(xdotool getwindowname "$w" 2>/dev/null)" =~ $1 ]]; then
      wid=$w
      return 0
    fi
  done
  if program_ended; then
    program_died "a window named '$1'"
    exit 1
  fi
  return 1
}
# focus <title pattern>: waits for such a window and gives it the keyboard's focus.
focus() {
  wait_until "a window named '$1'" named_window "$1"
  timeout "$wait_limit" xdotool windowfocus --sync "$wid" ||
    { echo "timed out waiting for the focus on the window '$1'" >&2; return 1; }
}
# The box (captioned with the application title) once its text and buttons are painted: dark pixels in it.
box_painted() { [ "$(count_pixels "$1" "$X" "$Y" "$WIDTH" "$HEIGHT" 'light < 80')" -gt 100 ]; }
photograph_box() {
  focus '^Vornith'
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "$X $Y $WIDTH $HEIGHT" > "$shots/$1.txt"
  shot_when "$1" "the box '$1' painted" box_painted
}

# A blank output folder: its box, then the program ends.
program_log="$shots/no-output-output.log"
chinese_program
focus '^解压'
xdotool key --clearmodifiers ctrl+a BackSpace Return
photograph_box box-no-output
xdotool key Return
wait_exit

# A wrong password: the box at the end of the extraction, then the program ends.
program_log="$shots/wrong-password-output.log"
chinese_program
focus '^解压'
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$work/out"
xdotool key Return
focus '^输入密码'
xdotool type --delay 5 "wrong"
xdotool key Return
photograph_box box-wrong-password
xdotool key Return
wait_exit
EOF
for scale in "${scales[@]}"; do
  timeout -k 10 "${SESSION_LIMIT:-200}" bash "$here/../../tools/testsupport/own-display.sh" -s "-screen 0 1024x768x24" \
    bash "$work/drive.sh" "$work" "$artifacts/dpi-$scale" "$scale" "$here/../.." ||
    { status=$?; [ "$status" -ne 124 ] || echo "xvfb-messages.sh: the session at $scale % took longer than its limit"; exit "$status"; }
  echo "Unzip's boxes in Chinese under Xvfb: $artifacts/dpi-$scale"
done
