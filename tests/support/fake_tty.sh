#!/usr/bin/env bash
# The one description of a fake /sys/class/tty, for the C++ tests
# (tests/support/FakeTtyTree.h) and the shell fixtures (fake_adapter_*.sh) alike.
#
# fake_tty.sh plug ROOT NAME [BUS [DRIVER]]
# fake_tty.sh pull ROOT NAME
#
# Below ROOT, a small copy of the shape of sysfs that the port listing reads:
# ROOT/class/tty/NAME is a tty (ROOT/class/tty stands for /sys/class/tty); its
# "device" link leads to ROOT/devices/NAME, whose "subsystem" link names its bus
# (ROOT/bus/BUS) and whose "driver" link names the driver that serves it
# (ROOT/drivers/DRIVER, none when not given). BUS "none" makes a tty with no
# device behind it (a virtual console). With no BUS the tty is the adapter its
# name says: "ttyACM..." a CDC-ACM device (bus usb, driver cdc_acm), any other
# a usb-serial adapter (bus usb-serial).
#
# A tty appears and goes at once, complete, as the kernel's do: it is made under
# a hidden name and renamed into place, and renamed out of place before it is
# removed. A program listing the ports meanwhile sees all of it or none.
set -euo pipefail

action="$1"; root="$2"; name="$3"
ttys="$root/class/tty"
mkdir -p "$ttys"

case "$action" in
    plug)
        if [ $# -ge 4 ]; then
            bus="$4"; driver="${5:-}"
        else
            case "$name" in
                ttyACM*) bus=usb; driver=cdc_acm ;;
                *)       bus=usb-serial; driver= ;;
            esac
        fi
        rm -rf "$ttys/.$name" "$root/devices/$name"
        mkdir "$ttys/.$name"
        if [ "$bus" != "none" ]; then
            mkdir -p "$root/devices/$name" "$root/bus/$bus"
            ln -s "$root/bus/$bus" "$root/devices/$name/subsystem"
            if [ -n "$driver" ]; then
                mkdir -p "$root/drivers/$driver"
                ln -s "$root/drivers/$driver" "$root/devices/$name/driver"
            fi
            ln -s "$root/devices/$name" "$ttys/.$name/device"
        fi
        mv -T "$ttys/.$name" "$ttys/$name"
        ;;
    pull)
        rm -rf "$ttys/.$name"
        if [ -e "$ttys/$name" ]; then
            mv -T "$ttys/$name" "$ttys/.$name"
        fi
        rm -rf "$ttys/.$name" "$root/devices/$name"
        ;;
    *)
        echo "fake_tty.sh: unknown action $action" >&2
        exit 2
        ;;
esac
