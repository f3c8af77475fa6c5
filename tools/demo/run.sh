#!/usr/bin/env bash
# The demo: lays out a Windows 10 x64 PC with missing system DLLs and DirectX files under ./demo, starts
# the local HTTPS file server with their replacements, opens the suite's launcher on it, and stops the
# server when the launcher closes.
#
#   tools/demo/run.sh <build-dir> [--legacy-engine]
#
# --legacy-engine: the DLL-repair program runs on the legacy engine build (suite/legacy), which reads
# fileinfo.db beside its host program.
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 <build-dir> [--legacy-engine]" >&2; exit 2; }
build=$(cd -- "$1" && pwd)
demo=$(pwd)/demo
legacy=0
if [ $# -eq 2 ]; then
    [ "$2" = "--legacy-engine" ] || { echo "usage: $0 <build-dir> [--legacy-engine]" >&2; exit 2; }
    legacy=1
fi

# Without a display the engine scans and repairs the demo PC from the console instead of the window.
show_dll_repair_console() {
    # Its exit code says whether files are left missing; the demo PC keeps one that no server has.
    if [ "$legacy" = 1 ]; then
        "$build/suite/tovrel-enginescan" --library "$build/suite/legacy/libKestrumCore.so" || true
    else
        "$build/suite/tovrel-enginescan" || true
    fi
}

# The suite's launcher on the demo PC: its DLL-repair tiles open Kestrum, which scans at once; Repair Now
# fixes what the server has.
show_launcher() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "no display: showing the scan and repair on the console instead of the launcher" >&2
        show_dll_repair_console
        return
    fi
    if [ "$legacy" = 1 ]; then
        # Kestrum's folder holds the database for the legacy engine; the engine itself is found first in
        # the legacy folder (the program's run path comes after LD_LIBRARY_PATH, which Kestrum inherits).
        cp "$build/suite/fileinfo.db" "$build/suite/Kestrum/fileinfo.db"
        LD_LIBRARY_PATH="$build/suite/legacy" "$build/suite/VelandraMain"
    else
        "$build/suite/VelandraMain"
    fi
}

# One CA for the server's certificate, the signed installers and the signed module programs it serves.
export TOVREL_TEST_CA_DIR="$demo/ca"
bash "$here/make-demo.sh" "$build" "$demo"
bash "$here/make-modules.sh" "$build" "$demo"
bash "$here/server.sh" start "$demo"
trap 'bash "$here/server.sh" stop "$demo"' EXIT
set -a
# shellcheck disable=SC1091
. "$demo/server/server.env"
set +a
export TOVREL_SYSTEM_DRIVE="$demo/image"
# The launcher's modules come from the same local server.
export TOVREL_DOWNLOAD_SERVER="$TOVREL_FILE_SERVER"
export XDG_DATA_HOME="$demo/data"
# Installers "run" through the stand-in Windows runner; with wine on a Wine prefix real ones would.
TOVREL_WINDOWS_RUNNER=${TOVREL_WINDOWS_RUNNER:-$(find "$build" -name tovrel-winrunner -type f -perm -u+x | head -n 1)}
export TOVREL_WINDOWS_RUNNER

show_launcher
