#!/usr/bin/env bash
# installer_test.sh BUILD_DIR
# Makes the installer (with no licence page) and the zip with CPack, installs
# silently under Wine, checks the three programs and their Start-menu shortcuts,
# and tavolinctl beside them (it prints its version, as a console program), and
# uninstalls silently again: the programs' folder must go.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/gui_test_lib.sh"
source "$here/wine_lib.sh"

build_dir="$(cd "${1:?usage: installer_test.sh BUILD_DIR}" && pwd)"
programs=(InitFileMaker SerialControl FirmwareFlasher)

: "${DISPLAY:?the test needs an X server}"
skip_unless makensis wine

wine_begin
trap wine_stop EXIT

(cd "$build_dir" && cpack > "$build_dir/installer_test.cpack.log" 2>&1) \
    || { tail -n 30 "$build_dir/installer_test.cpack.log"; fail "cpack failed"; }

installer="$(ls "$build_dir"/tavolin-tools-*-win64.exe)"

# No licence page: the suite has no licence text, and CPack's placeholder
# ("This is an installer created using CPack ... No license provided.") is not shown.
script="$(ls "$build_dir"/_CPack_Packages/*/NSIS/project.nsi)"
! grep -q "MUI_PAGE_LICENSE" "$script" || fail "the installer has a licence page"
zip="$(ls "$build_dir"/tavolin-tools-*-win64.zip)"
echo "installer: $(basename "$installer"), $(stat -c %s "$installer") bytes"

# The zip holds the three programs and tavolinctl.
listing="$(cmake -E tar tf "$zip")"
for program in "${programs[@]}" tavolinctl; do
    grep -q "/bin/$program.exe\$" <<< "$listing" || fail "$program.exe is not in the zip"
done

# Silent install.
# As on Windows, the desktop is up before the installer starts; each Wine
# program then has a bounded time, so that a step that hangs is named.
wine_start || fail "Wine's desktop did not start"
"${ahead[@]}" timeout 60 wine "$installer" /S > /dev/null 2>&1 || fail "the installer failed or did not end within 60 s"
folder="$WINEPREFIX/drive_c/Program Files/Tavolin Tools"
for program in "${programs[@]}" tavolinctl; do
    [ -f "$folder/bin/$program.exe" ] || fail "$program.exe was not installed"
done

# The user guide the help and firmware links open, beside the programs' folder,
# in the installation and in the zip.
for page in index.html firmware.html serialcontrol.html; do
    [ -f "$folder/share/tavolin-tools/guide/$page" ] || fail "the links' target $page was not installed"
    grep -q "/share/tavolin-tools/guide/$page\$" <<< "$listing" || fail "$page is not in the zip"
done

# A console program: what it prints reaches the console's standard output.
version="$(timeout 60 wine "$folder/bin/tavolinctl.exe" --version 2> /dev/null | tr -d '\r')" \
    || fail "tavolinctl.exe --version failed or did not end within 60 s"
[[ "$version" == "tavolinctl (Tavolin tools) "* ]] || fail "tavolinctl.exe --version printed '$version'"
[ -f "$folder/Uninstall.exe" ] || fail "no uninstaller"

for shortcut in "Tavolin Init File Maker" "Tavolin Serial Control" "Tavolin Firmware Flasher"; do
    found="$(find "$WINEPREFIX/drive_c" -path "*Start Menu*" -name "$shortcut.lnk" | head -n 1)"
    [ -n "$found" ] || fail "no Start-menu shortcut '$shortcut'"
done

# Silent uninstall: the uninstaller copies itself away and goes on after it
# returns. It is over once it has removed the install folder (after its entry
# among the installed programs) and the Start-menu shortcuts, its last step; an
# uninstaller ended before then leaves an entry whose uninstaller is gone, over
# which the next install stops at "Uninstall failed.".
"${ahead[@]}" timeout 60 wine "C:\\Program Files\\Tavolin Tools\\Uninstall.exe" /S > /dev/null 2>&1 \
    || fail "the uninstaller failed or did not end within 60 s"
uninstalled()
{
    [ ! -e "$folder" ] && [ -z "$(find "$WINEPREFIX/drive_c" -path "*Start Menu*" -name "Tavolin *.lnk" | head -n 1)" ]
}
wait_for 60 uninstalled || fail "the programs or their shortcuts are still there after the uninstaller ran"
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolin Tools' > /dev/null 2>&1 \
    || fail "the programs are still listed as installed after the uninstaller ran"

echo "PASS: installed and uninstalled"
