# The parts every Dravick screen session shares; sourced by a session script once it has set exe, shots,
# factor and lang from its arguments.

mkdir -p "$shots"

shot() { import -window root "$shots/$1.png"; }
# A design-pixel value at the factor.
s() { awk -v v="$1" -v f="$factor" 'BEGIN { printf "%d", v * f + 0.5 }'; }
# Clicks at a point given in design pixels of the main window.
click() { xdotool mousemove --sync $((wx + $(s "$1"))) $((wy + $(s "$2"))) click 1; }
windows() { xdotool search --onlyvisible --class Dravick 2>/dev/null || true; }

# Starts Dravick with the language file and waits for its window: sets pid, wid, wx and wy, and writes
# the window's geometry ("X Y WIDTH HEIGHT") to window.txt.
start_dravick() {
  "$exe" "$lang" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  wid=$(xdotool search --sync --onlyvisible --class Dravick | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  wx=$X wy=$Y
  echo "$X $Y $WIDTH $HEIGHT" > "$shots/window.txt"
}

# Clicks the close button at the top right; fails when Dravick does not end.
close_dravick() {
  click $((526 - 16)) 16
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "Dravick did not close" >&2; exit 1; fi
  wait "$pid"
}
