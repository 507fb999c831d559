#!/usr/bin/env bash
# Makes sure the Debian packages a build (and, with "test", the test suite)
# needs are installed: installs the missing ones when run as root, otherwise
# names them and fails.
set -euo pipefail

want=(cmake g++ make libjpeg62-turbo-dev)
want+=(libtiff-dev libspng-dev pkg-config)
# Headers only: the program opens libheif1, libwebp7, libwebpdemux2 and
# libjxl0.7 at run time, which these bring. On Debian 12, libheif1 itself
# decodes HEVC (libde265) and AV1 (libdav1d, libaom); later releases split
# the codecs into plugin packages (libheif-plugin-libde265, -dav1d).
want+=(libheif-dev libwebp-dev libjxl-dev)
want+=(liblcms2-dev)
# Headers only: the program opens libgif7 when it first meets a GIF file.
want+=(libgif-dev)
if [ "${1:-}" = test ]; then
  want+=(libgtest-dev imagemagick graphicsmagick netpbm libtiff-tools libjpeg-turbo-progs
         python3-pil python3-numpy valgrind clang libclang-rt-14-dev man-db)
  want+=(pngcheck acl)
  # vipsthumbnail, a peer the benchmarks compare with.
  want+=(libvips-tools)
  # The reference encoders and decoders: cwebp/dwebp/img2webp,
  # heif-enc/heif-convert, avifenc/avifdec, cjxl/djxl.
  want+=(webp libheif-examples libavif-bin libjxl-tools)
  # GNU parallel, for the batch recipe across hosts.
  want+=(parallel)
  # ICC profiles for the colour tests.
  want+=(colord-data)
  # strace: the check that a JPEG run opens no giflib.
  want+=(strace)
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
