#!/usr/bin/env bash
# Installs the Debian 12 packages Lumora builds and tests with; does nothing
# when they are all present. Non-interactive and safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev libraw-dev libgdcm-dev libjxr-dev
  liblcms2-dev libgs-common libzstd-dev liblzma-dev libwebp-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-liberation fonts-noto-cjk libcairo2-dev
  qt6-base-dev
  fonts-noto-cjk fonts-dejavu-core fonts-liberation
)
# Independent decoders and tools the tests and benchmarks compare against.
if [ "${1:-}" = "--test" ]; then
  PACKAGES+=(imagemagick libtiff-tools pngcheck poppler-utils libimage-exiftool-perl netpbm libjpeg-turbo-progs ghostscript libopenjp2-tools openssl libemf-dev libwmf-bin graphicsmagick libvips-tools
             libraw-bin dcmtk libgdcm-tools libjxr-tools parallel libtiff-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
