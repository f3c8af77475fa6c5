#!/usr/bin/env bash
# Installs what is missing, builds the suite, lays out the demo PC (a Windows 10 x64 system image with
# missing DLLs, runtimes and error events) and its local HTTPS file server, then opens the suite on it.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)
cmake -S . -B build "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec bash tools/demo/run.sh build "$@"
