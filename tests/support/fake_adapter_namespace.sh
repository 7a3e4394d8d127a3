#!/usr/bin/env bash
# fake_adapter_namespace.sh WORK_FOLDER TTY_NAME SLAVE_PATH COMMAND [ARGS...]
# Run inside a new mount namespace (unshare -m): makes /sys/class/tty list only
# TTY_NAME, as the adapter its name says (fake_tty.sh: a usb-serial adapter, or
# for a name starting "ttyACM" a CDC-ACM device), gives /dev a fresh tmpfs with the
# few nodes a program needs plus /dev/TTY_NAME bound to the pseudo-terminal
# slave, then becomes the command. With SLAVE_PATH "-" no adapter is present at
# first (fake_adapter_plug.sh plugs one in later). The mounts live only in the
# namespace; the caller removes WORK_FOLDER from outside it afterwards. Never
# remove it from inside: /dev is bound below it there.
set -euo pipefail

work="$1"; tty_name="$2"; slave="$3"; shift 3

mount --make-rprivate /

mkdir -p "$work/class/tty" "$work/olddev"
if [ "$slave" != "-" ]; then
    bash "$(dirname "$0")/fake_tty.sh" plug "$work" "$tty_name"
fi
mount --bind "$work/class/tty" /sys/class/tty

mount --rbind /dev "$work/olddev"
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero full random urandom tty; do
    touch "/dev/$node"
    mount --bind "$work/olddev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount --bind "$work/olddev/pts" /dev/pts
ln -s pts/ptmx /dev/ptmx
if [ "$slave" != "-" ]; then
    touch "/dev/$tty_name"
    mount --bind "$work/olddev/pts/${slave#/dev/pts/}" "/dev/$tty_name"
fi

exec "$@"
