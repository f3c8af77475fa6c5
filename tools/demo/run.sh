#!/usr/bin/env bash
# The demo: lays out a Windows 10 x64 PC with missing system DLLs and DirectX files under ./demo, starts
# the local HTTPS file server with their replacements, opens the suite's launcher on it, and stops the
# server when the launcher closes.
#
#   tools/demo/run.sh <build-dir>
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
build=$(cd -- "$1" && pwd)
demo=$(pwd)/demo

# Without a display the engine scans and repairs the demo PC from the console instead of the window.
show_dll_repair_console() {
    # Its exit code says whether files are left missing; the demo PC keeps one that no server has.
    "$build/suite/tovrel-enginescan" || true
}

# The suite's launcher on the demo PC: its DLL-repair tiles open Kestrum, which scans at once; Repair Now
# fixes what the server has.
show_launcher() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "no display: showing the scan and repair on the console instead of the launcher" >&2
        show_dll_repair_console
        return
    fi
    "$build/suite/VelandraMain"
}

bash "$here/make-demo.sh" "$build" "$demo"
bash "$here/server.sh" start "$demo"
trap 'bash "$here/server.sh" stop "$demo"' EXIT
set -a
# shellcheck disable=SC1091
. "$demo/server/server.env"
set +a
export TOVREL_SYSTEM_DRIVE="$demo/image"
export XDG_DATA_HOME="$demo/data"

show_launcher
