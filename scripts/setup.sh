#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, run its demo and run its tests.
# Packages already present are skipped, so a second run costs nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libsqlitecpp-dev
  libspdlog-dev libfmt-dev
  nlohmann-json3-dev libpugixml-dev
  libcurl4-openssl-dev
  p7zip-full
  qt6-base-dev libxcb1-dev
  libhivex-dev libhivex-bin libwin-hivex-perl
  libevtx-dev
  libbfio-dev
  libevtx-utils python3-evtx
  osslsigncode openssl gcab
  libgtest-dev libgmock-dev
  nginx-light
  xvfb xauth fonts-wqy-microhei fonts-dejavu-core
  imagemagick
  xdotool
  xterm
  strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
