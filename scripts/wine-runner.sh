#!/bin/sh
# A Windows runner for the suite (TOVREL_WINDOWS_RUNNER) that runs programs under Wine, on an image that is a
# Wine prefix's drive_c. The suite starts it as
#     wine-runner.sh <program> [<argument>...]
# with <program> a host path (a file of the image, or a downloaded installer's checked copy) and
# TOVREL_SYSTEM_DRIVE set to the folder of the image the work holds.
set -eu
drive=$(realpath -e -- "${TOVREL_SYSTEM_DRIVE:?TOVREL_SYSTEM_DRIVE is not set}")
prefix=$(dirname -- "$drive")
if [ "${drive##*/}" != drive_c ] || [ ! -f "$prefix/system.reg" ]; then
    echo "wine-runner: $drive is not the drive_c of a Wine prefix" >&2
    exit 126
fi
export WINEPREFIX="$prefix"
# The image's own dism.exe, wusa.exe and fsutil.exe; without this Wine runs its built-in programs of the same
# names instead, whatever the image holds.
export WINEDLLOVERRIDES="dism.exe,wusa.exe,fsutil.exe=n,b${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
# Wine's own notes would join the program's output.
export WINEDEBUG="${WINEDEBUG--all}"
exec wine "$@"
