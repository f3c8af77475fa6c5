#!/usr/bin/env bash
# The demo: lays out a Windows 10 x64 PC with missing system DLLs and DirectX files under ./demo, starts
# the local HTTPS file server with their replacements, shows the suite on it, and stops the server.
#
#   tools/demo/run.sh <build-dir>
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
build=$(cd -- "$1" && pwd)
demo=$(pwd)/demo

# The engine scans and repairs the demo PC from the console; the DLL-repair window replaces this step.
show_dll_repair_console() {
    # Its exit code says whether files are left missing; the demo PC keeps one that no server has.
    "$build/suite/tovrel-enginescan" || true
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

show_dll_repair_console
