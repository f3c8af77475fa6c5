#!/usr/bin/env bash
# Runs a command on an X server of its own, as `xvfb-run -a -s ARGS` would, but lets the server choose a free
# display itself (-displayfd): tests running side by side can never pick the same number and end up on each
# other's server (xvfb-run -a looks for a free number before the server starts, which two runs can do at once).
#   own-display.sh [-s "server arguments"] command [arguments...]
# Exits with the command's status; the server goes with the command, also when this script is ended.
set -u
server_args=""
if [ "${1:-}" = "-s" ]; then
  server_args=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "own-display.sh: no command given" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "own-display.sh: Xvfb is missing (scripts/setup.sh installs it)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX")
xvfb_pid=""
: >"$dir/display"
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# -noreset: a server that resets when its last client leaves drops every connection still in its setup, so a
# program that connects while a short-lived client (an xdotool call of the session) is leaving fails to
# start ("could not connect to display").
# shellcheck disable=SC2086  # the server arguments are words, as with xvfb-run -s
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>"$dir/display" 2>"$dir/server.log" &
xvfb_pid=$!

limit=${SESSION_WAIT_LIMIT:-120}
deadline=$((SECONDS + limit))
# The server writes the number and a line end once it accepts connections.
until [ "$(wc -l <"$dir/display")" -ge 1 ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "own-display.sh: the X server ended before it took a display:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "own-display.sh: timed out waiting for the X server to take a display" >&2
    exit 1
  fi
  sleep 0.05
done

display=$(tr -dc '0-9' <"$dir/display")
DISPLAY=":$display" "$@"
status=$?
exit "$status"
