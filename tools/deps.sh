#!/usr/bin/env bash
# Makes sure the Debian packages a build (and, with "test", the test suite)
# needs are installed: installs the missing ones when run as root, otherwise
# names them and fails.
set -euo pipefail

want=(cmake g++ make libjpeg62-turbo-dev)
want+=(libtiff-dev libspng-dev pkg-config)
# Headers only: the program opens libgif7 when it first meets a GIF file.
want+=(libgif-dev)
if [ "${1:-}" = test ]; then
  want+=(libgtest-dev imagemagick graphicsmagick netpbm libtiff-tools libjpeg-turbo-progs
         python3-pil valgrind clang libclang-rt-14-dev man-db)
  want+=(pngcheck)
  # The TIFF reference script's arrays; the check that a JPEG run opens no giflib.
  want+=(python3-numpy strace)
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
