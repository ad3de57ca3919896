#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# Safe to run again; needs root (or sudo) only when something is missing.
set -euo pipefail

need_pkgs=()
want() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' || need_pkgs+=("$1"); }

for p in build-essential cmake make ninja-build git pkg-config \
         g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
         mingw-w64-i686-dev libz-mingw-w64-dev \
         wine wine32:i386 wine64 \
         xvfb xauth x11-utils imagemagick \
         googletest libgtest-dev libgmock-dev zlib1g-dev libtomlplusplus-dev \
         clang libclang-rt-14-dev llvm \
         osslsigncode openssl libssl-dev nsis python3 python3-pytest python3-pefile icoutils \
         msitools wixl mingw-w64-tools fonts-dejavu-core liblnk-utils; do
  want "$p"
done

# Without 32-bit support the Windows unit tests are built for 64-bit Windows
# (see the Makefile's test-win32).
if ! "$(dirname "$0")/../tests/harness/runs-32bit"; then
  want g++-mingw-w64-x86-64-posix
fi

if [ ${#need_pkgs[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "install-deps: installing ${need_pkgs[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" >/dev/null
