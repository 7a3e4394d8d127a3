#!/usr/bin/env bash
# Installs the Debian packages that one kind of work on the suite needs:
#   ./setup.sh [run]     building and running the programs (the default)
#   ./setup.sh test      the above, and what the Linux test passes use
#   ./setup.sh windows   the above, and the Windows cross build with Wine and NSIS
#   ./setup.sh fuzz      building, and clang with libFuzzer
#   ./setup.sh all       everything
# Quick and silent when everything is there already.
set -euo pipefail

run_packages=(
    build-essential cmake pkg-config ccache
    # the linker: several times faster than the default one on the large programs
    lld
    juce-modules-source-data
    libfreetype-dev libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libpng-dev libjpeg-dev zlib1g-dev
    # text rendering at run time
    fonts-dejavu-core fontconfig-config
    # tavolinctl's manual page, made from its --help at build time
    help2man
)
test_packages=(
    libgtest-dev xvfb xauth xdotool xclip x11-utils imagemagick util-linux
    # the Debian package and its checks
    dpkg-dev desktop-file-utils
    # the flashing benchmark's peer tool
    stm32flash
)
fuzz_packages=(
    clang-14 libclang-rt-14-dev
)
# The Windows build: cross compiler, Wine to run it, the installer maker;
# GoogleTest's sources are built by the cross compiler.
windows_packages=(
    g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev nsis googletest dpkg-dev
)

packages=("${run_packages[@]}")
case "${1:-run}" in
    run)     ;;
    test)    packages+=("${test_packages[@]}") ;;
    fuzz)    packages+=("${fuzz_packages[@]}") ;;
    windows) packages+=("${test_packages[@]}" "${windows_packages[@]}") ;;
    all)     packages+=("${test_packages[@]}" "${fuzz_packages[@]}" "${windows_packages[@]}") ;;
    *) echo "usage: ./setup.sh [run|test|fuzz|windows|all]" >&2; exit 2 ;;
esac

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
