# Shell functions that plug a fake USB serial adapter into, and pull it out of,
# a program running under run_with_fake_adapter (gui_test_lib.sh), from outside
# its mount namespace, as the kernel and udev would: the adapter's entry in
# /sys/class/tty and its /dev node come and go together, and nothing else
# changes (no udev event is sent). Source it after gui_test_lib.sh.

# plug_in_adapter WORK_FOLDER PID TTY_NAME SLAVE_PATH
# The device node first, so that the program finds it once it sees the entry.
# A name starting "ttyACM" is a CDC-ACM device, any other a usb-serial one
# (fake_tty.sh).
plug_in_adapter()
{
    local work="$1" pid="$2" tty_name="$3" slave="$4"
    nsenter -t "$pid" -m sh -c "touch '/dev/$tty_name' && mount --bind '$slave' '/dev/$tty_name'"
    bash "$gui_test_lib_dir/fake_tty.sh" plug "$work" "$tty_name"
}

# pull_out_adapter WORK_FOLDER PID TTY_NAME
pull_out_adapter()
{
    local work="$1" pid="$2" tty_name="$3"
    bash "$gui_test_lib_dir/fake_tty.sh" pull "$work" "$tty_name"
    # A device still held open goes all the same, as a real one does.
    nsenter -t "$pid" -m sh -c "umount -l '/dev/$tty_name' && rm -f '/dev/$tty_name'"
}

# holds_device PID TTY_NAME: true while the process has the device open.
holds_device()
{
    ls -l "/proc/$1/fd" 2> /dev/null | grep -q "/dev/$2\$"
}
