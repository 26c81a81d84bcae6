#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# A no-op when every package is already there. With "fuzz", also the clang
# and libFuzzer packages that make fuzz needs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libqt6svg6
  xvfb xauth poppler-utils imagemagick fonts-dejavu-core
  desktop-file-utils shared-mime-info groff-base dpkg-dev
  libgeographiclib-dev
  g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
)

if [ "${1:-}" = "fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
