#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the suite needs.
# Quick and silent when everything is there already.
set -euo pipefail

packages=(
    # build
    build-essential cmake pkg-config
    juce-modules-source-data
    libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libpng-dev libjpeg-dev zlib1g-dev
    # text rendering at run time
    fonts-dejavu-core fontconfig-config
    # tests
    dpkg-dev desktop-file-utils
    clang-14 libclang-rt-14-dev ccache
    libgtest-dev xvfb xauth xdotool xclip x11-utils imagemagick stm32flash util-linux
    # the Windows build: cross compiler, Wine to run it, the installer maker;
    # GoogleTest's sources are built by the cross compiler
    g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev nsis googletest
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
