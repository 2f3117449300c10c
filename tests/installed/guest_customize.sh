#!/bin/sh
# mmdebstrap customize hook for the installed-system guest: a root that boots
# from /dev/vda with systemd, logs in nobody, and at the end of its boot runs the
# check script from the second disk, reporting on the second serial port.
set -eu
root=$1
echo vardex-guest >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 vardex-guest\n' >"$root/etc/hosts"
printf '/dev/vda / ext4 errors=remount-ro 0 1\n' >"$root/etc/fstab"
# No password for root: the console is never used for logins.
chroot "$root" passwd -d root >/dev/null
cat >"$root/etc/systemd/system/vardex-guest-checks.service" <<'UNIT'
[Unit]
Description=Installed-system checks from the second disk
After=multi-user.target
ConditionPathExists=/dev/vdb

[Service]
Type=oneshot
ExecStart=/bin/sh -c 'mkdir -p /mnt/checks && mount -o ro /dev/vdb /mnt/checks && exec /bin/sh /mnt/checks/run.sh'
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS1
ExecStopPost=/bin/systemctl poweroff --no-block

[Install]
WantedBy=multi-user.target
UNIT
chroot "$root" systemctl enable vardex-guest-checks.service >/dev/null 2>&1
# Nothing the checks need waits for a network that the guest does not have.
chroot "$root" systemctl mask systemd-networkd-wait-online.service apt-daily.timer apt-daily-upgrade.timer \
    e2scrub_all.timer fstrim.timer man-db.timer >/dev/null 2>&1 || true
