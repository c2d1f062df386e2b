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
    libstb-dev                 # PNG/JPEG decode and encode, resizing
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
