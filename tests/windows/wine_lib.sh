# Shell functions for running the Windows build under Wine. Source it after
# gui_test_lib.sh; the caller sets "set -euo pipefail".
#
# Every Wine command runs with DISPLAY set: once Wine has run in a prefix without
# a display, JUCE's windows fail to start in it later. Each test has a prefix to
# itself while it runs (wine_begin) and ends its own wineserver, so that the
# next test in that prefix starts with the registry it wrote.

wine_lib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# wine_environment PREFIX: the environment every Wine command here runs in.
# JUCE's assertion and leak messages reach standard error only through Wine's
# debug string channel. Mono and Gecko are not wanted (nor installed).
wine_environment()
{
    export WINEPREFIX="$1"
    export WINEARCH=win64
    export WINEDEBUG="${TAVOLIN_WINEDEBUG:--all,+debugstr}"
    export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
    : "${DISPLAY:?Wine needs an X display here}"
}

# wine_stop: ends this prefix's wineserver and every program in it, and waits.
wine_stop()
{
    WINEDEBUG=-all wineserver -k > /dev/null 2>&1 || true
    WINEDEBUG=-all wineserver -w > /dev/null 2>&1 || true
}

# wine_begin: sets up the Wine prefix this test runs in and stops its server.
# The prefix is the first of the build's prefixes (TAVOLIN_WINE_PREFIXES/ID, of
# TAVOLIN_WINE_PREFIX_COUNT) that no other test holds; the test holds its lock
# while it runs. With every prefix in use (more tests at once than prefixes),
# it waits for the lock of one of them.
wine_begin()
{
    local pool="${TAVOLIN_WINE_PREFIXES:?the folder of the Wine prefixes}"
    local count="${TAVOLIN_WINE_PREFIX_COUNT:-1}" id
    mkdir -p "$pool"
    for (( id = 0; id < count; ++id )); do
        exec {wine_prefix_lock}> "$pool/$id.in-use"
        flock -n "$wine_prefix_lock" && break
        exec {wine_prefix_lock}>&-
    done
    if (( id == count )); then
        id=$(( BASHPID % count ))
        exec {wine_prefix_lock}> "$pool/$id.in-use"
        flock "$wine_prefix_lock"
    fi
    wine_environment "$pool/$id"
    wine_ensure_prefix
    wine_stop
    wine_forget_ports
}

# wine_forget_ports: drops the COM port mappings that an earlier test left in
# this prefix (one that ended before its clean-up), with the server stopped. A
# mapping names a pseudo-terminal, and the kernel gives that name again to a
# pseudo-terminal made later, which may be another test's line: a window program
# opens the first COM port at start and would take that line's bytes. The links
# of a line broker that did not end its lines (COM100 and up) go too.
wine_forget_ports()
{
    local link
    for link in "$WINEPREFIX"/dosdevices/com*; do
        case "$(readlink "$link" 2> /dev/null)" in
            /dev/pts/*) rm -f "$link" ;;
        esac
    done
    if awk '/^\[Software\\\\Wine\\\\Ports\]/ { ports = 1; next } /^\[/ { ports = 0 }
            ports && /^"COM/ { mapped = 1 } END { exit ! mapped }' "$WINEPREFIX/system.reg" 2> /dev/null; then
        wine reg delete 'HKLM\Software\Wine\Ports' /va /f > /dev/null 2>&1 || true
        wine_stop
    fi
}

# wine_ensure_prefix: makes WINEPREFIX if it is not there, as a copy of the
# machine's first prefix for this version of Wine (in TAVOLIN_WINE_CACHE), which
# is made once (wineboot, a minute or so) and kept. Under locks, so that two tests
# never make the same prefix at once. A prefix made by an earlier recipe (the
# number in its ready mark) is made anew.
wine_prefix_recipe=2
wine_ensure_prefix()
{
    local ready=".tavolin-ready-$wine_prefix_recipe"
    [ -f "$WINEPREFIX/$ready" ] && return 0
    local cache="${TAVOLIN_WINE_CACHE:?the cache folder for the first Wine prefix}" version first
    version="$(wine --version 2> /dev/null | tr -c 'A-Za-z0-9.\n-' '_')"
    first="$cache/tavolin-wine-prefix-${version:-unknown}"
    mkdir -p "$cache" "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$first/$ready" ]; then
            rm -rf "$first"
            WINEPREFIX="$first" wineboot -i > /dev/null 2>&1
            # Without a window manager Wine waits seconds for each hidden window
            # unless it manages the windows itself.
            WINEPREFIX="$first" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f > /dev/null 2>&1
            # Direct3D without OpenGL: the virtual X server's OpenGL fails now
            # and then, and a program then finds no Direct3D adapter at all
            # (JUCE's windows use one for their display's refresh).
            WINEPREFIX="$first" wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /t REG_SZ /d no3d /f > /dev/null 2>&1
            WINEPREFIX="$first" wine_stop
            touch "$first/$ready"
        fi
    ) 9> "$first.lock"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/$ready" ]; then
            rm -rf "$WINEPREFIX" "$WINEPREFIX.copy"
            cp -a "$first" "$WINEPREFIX.copy"
            mv "$WINEPREFIX.copy" "$WINEPREFIX"
        fi
    ) 9> "$WINEPREFIX.lock"
}

# wine_map_port COMn DEVICE_PATH: links the COM port to the device (and lists
# it in the serial device map). Wine reads the mapping when its server starts and
# links the port a moment later; a program started before that would open the
# port's previous device. So the server is started anew here and left running
# once the port leads to the device.
wine_map_port()
{
    local output
    output="$(wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f 2>&1)" \
        || { echo "wine_map_port: the registry did not take $1 = $2: $output" >&2; return 1; }
    local link="$WINEPREFIX/dosdevices/${1,,}"
    port_leads_to_device() { [ "$(readlink "$link" 2> /dev/null)" = "$2" ]; }
    wine_start || return 1
    wait_for 30 port_leads_to_device "$link" "$2" \
        || { echo "wine_map_port: $1 does not lead to $2" >&2; return 1; }
}

# wine_start: starts this prefix's wineserver anew, kept running until
# wine_stop, and Wine's desktop, and returns once the desktop has its display
# driver.
#
# The server runs in the test's own session (-f): a server that Wine starts
# itself makes a session of its own, and then the first pseudo-terminal that it
# opens behind a COM port becomes its controlling terminal, so that closing that
# line (an adapter pulled out) sends the server SIGHUP, upon which it stops to
# print every object it holds. It runs in a subshell, so that it is no child of
# the test, whose clean-up waits for its children.
#
# On Windows the desktop is up before any program starts; a program that starts
# Wine's desktop itself waits for it only so long, and on a busy machine it may
# then find no display driver at all (JUCE's windows then fail to start).
# Calling GetDesktopWindow starts the desktop; its driver is named in the
# registry once it has loaded. Both run ahead of other work where they may.
wine_start()
{
    wine_stop
    local pid_file="$WINEPREFIX.server-pid" log="$WINEPREFIX.server.log" pid
    rm -f "$pid_file"
    ( "${ahead[@]}" wineserver -f -p60 > "$log" 2>&1 & echo $! > "$pid_file" )
    pid="$(cat "$pid_file")"
    server_listens() { local dir; dir="$(readlink "/proc/$pid/cwd" 2> /dev/null)" && [ -S "$dir/socket" ]; }
    wait_for 30 server_listens \
        || { echo "wine_start: the wineserver did not start: $(cat "$log")" >&2; return 1; }
    "${ahead[@]}" wine rundll32.exe user32.dll,GetDesktopWindow > /dev/null 2>&1 || true
    wait_for 60 wine_desktop_has_driver \
        || { echo "wine_start: Wine's desktop has no display driver" >&2; return 1; }
}

wine_desktop_has_driver()
{
    wine reg query 'HKLM\System\CurrentControlSet\Control\Video' /s 2> /dev/null | grep GraphicsDriver > /dev/null
}

# wine_unmap_port COMn
wine_unmap_port()
{
    wine reg delete 'HKLM\Software\Wine\Ports' /v "$1" /f > /dev/null 2>&1 || true
    wine_stop
}

# The bootloader answers within 250 ms and the programs wait no longer. On a
# machine busy with builds, a program under Wine (with its wineserver) and its
# simulator can miss that, so where it may (as root), a test runs them ahead of
# other work: "${ahead[@]}" COMMAND.
if [ "$(id -u)" -eq 0 ] && nice -n -10 true 2> /dev/null; then
    ahead=(nice -n -10)
else
    ahead=()
fi

# choose_file_in_wine_dialog TITLE WINDOWS_PATH: in the JUCE file dialog as
# Wine shows it, just opened under that title, types the file's path (Z: is the
# machine's root folder) into the file name box along its foot and presses Open
# (not Return as well: see choose_file_in_dialog in gui_test_lib.sh); returns
# once the dialog has gone. In place of choose_file_in_dialog, for
# browse_and_program.
choose_file_in_wine_dialog()
{
    wait_for 20 find_window "$1" || { echo "no file dialog"; return 1; }
    local dialog="$window"
    focus_window "$dialog" || { echo "the file dialog did not take the keyboard focus"; return 1; }
    xdotool mousemove --window "$dialog" 309 435 click 1
    xdotool key --clearmodifiers ctrl+a BackSpace
    xdotool type --delay 10 "$2"
    xdotool mousemove --window "$dialog" 543 475 click 1     # Open
    wait_for 20 is_gone "$dialog" || { echo "the file dialog did not close"; return 1; }
}
