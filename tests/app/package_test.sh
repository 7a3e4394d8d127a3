#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR
# Builds the Debian package, unpacks it into a throw-away root, checks what it
# holds and declares, starts each installed window program under the X server,
# and the console program with no display.
set -euo pipefail

build_dir="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb="$(ls "$work"/out/*.deb | head -n 1)"
echo "package: $(basename "$deb")"

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for needed in libx11-6 libxext6 libxrandr2 libxinerama1 libxcursor1 libfreetype6 libpng16-16 fonts-dejavu-core; do
    echo "$depends" | grep -q "$needed" || { echo "FAIL: $needed is not declared"; exit 1; }
done
for unwanted in gcc g++ cmake libjuce; do
    if echo "$depends" | grep -q "\b$unwanted"; then echo "FAIL: $unwanted is declared"; exit 1; fi
done

root="$work/root"
dpkg-deb -x "$deb" "$root"

for program in InitFileMaker SerialControl FirmwareFlasher tavolinctl; do
    [ -x "$root/usr/bin/$program" ] || { echo "FAIL: no /usr/bin/$program"; exit 1; }
done

# tavolinctl: its manual page, made from its --help, and it runs with no display.
manual="$root/usr/share/man/man1/tavolinctl.1.gz"
[ -f "$manual" ] || { echo "FAIL: no manual page for tavolinctl"; exit 1; }
zcat "$manual" | grep -q '^\.TH TAVOLINCTL "1"' || { echo "FAIL: tavolinctl.1 is not a manual page"; exit 1; }
for section in "tavolinctl flash FILE" "Exit status"; do
    zcat "$manual" | grep -q "$section" || { echo "FAIL: the manual page lacks '$section'"; exit 1; }
done
env -u DISPLAY "$root/usr/bin/tavolinctl" --version | grep -q "^tavolinctl (Tavolin tools) " \
    || { echo "FAIL: the installed tavolinctl did not print its version"; exit 1; }

# The user guide, which the windows' help and firmware links open (the build
# was given no web addresses): where the installed programs look for it.
for page in index.html firmware.html serialcontrol.html; do
    guide="$root/usr/bin/../share/tavolin-tools/guide/$page"
    [ -f "$guide" ] || { echo "FAIL: the links' target $page is not installed"; exit 1; }
    grep -q "</html>" "$guide" || { echo "FAIL: $page is not whole"; exit 1; }
done
grep -q 'id="wiring"' "$root/usr/share/tavolin-tools/guide/index.html" || { echo "FAIL: the guide has no wiring section"; exit 1; }
grep -q 'id="steps"' "$root/usr/share/tavolin-tools/guide/firmware.html" || { echo "FAIL: the guide has no BOOT0 steps"; exit 1; }

for entry in tavolin-initfilemaker tavolin-serialcontrol tavolin-firmwareflasher; do
    desktop="$root/usr/share/applications/$entry.desktop"
    desktop-file-validate "$desktop" || { echo "FAIL: $entry.desktop"; exit 1; }
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$entry.svg" ] || { echo "FAIL: no icon for $entry"; exit 1; }
    program="$(sed -n 's/^Exec=//p' "$desktop")"
    [ -x "$root/usr/bin/$program" ] || { echo "FAIL: $entry starts $program, which is not installed"; exit 1; }
done

for program in InitFileMaker SerialControl FirmwareFlasher; do
    bash "$source_dir/tests/app/frame_smoke.sh" "$root/usr/bin/$program" "$program"
done
echo "ok: package"
