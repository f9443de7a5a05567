#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and only those that are
# missing. Safe to run again: with everything present it changes nothing. CBC's library is
# installed only with MORVANE_WITH_CBC=1, for a build configured with -DMORVANE_WITH_CBC=ON
# (its licence forbids distributing such a binary); the cbc command the tests run is always.
set -euo pipefail

packages=(
  build-essential cmake ninja-build git
  zlib1g-dev libeigen3-dev libboost-dev libgsl-dev libyaml-cpp-dev libncl-dev
  libopenmpi-dev openmpi-bin
  libgtest-dev libgmock-dev
  libomp-dev
  libglpk-dev
  glpk-utils coinor-cbc
  librsvg2-bin ghostscript
)
if [ "${MORVANE_WITH_CBC:-0}" = 1 ]; then
  packages+=(coinor-libcbc-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
