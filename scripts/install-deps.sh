#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing vorbell needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    clang                      # libFuzzer targets
    libgtest-dev libgmock-dev libbenchmark-dev
    libicu-dev                 # Unicode properties of the project notation
    nlohmann-json3-dev         # JSON files; also the yardstick of the notation benchmark
    libstb-dev                 # PNG/JPEG encode, resizing, DXT blocks
    libpng-dev libturbojpeg0-dev   # decoding untrusted PNG and JPEG bytes
    libtinygltf-dev            # glTF 2.0 props and cars
    zlib1g-dev                 # PNG streams, CRC-32 of the zip writer
    libdeflate-dev             # raw DEFLATE of the zip writer
    libfmt-dev                 # shortest float digits
    libcurl4-openssl-dev       # HTTPS downloads of real-world data
    libprotozero-dev           # vector tiles
    libcpp-httplib-dev         # loopback HTTP server in tests
    libsdl2-dev libepoxy-dev libimgui-dev fonts-dejavu-core   # window, GL, GUI, font
    xvfb xauth libgl1-mesa-dri # drawing tests and screenshots without a display
    imagemagick python3-pil unzip p7zip-full pngcheck   # independent readers in tests
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
