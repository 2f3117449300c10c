#!/bin/sh
# /init of the kernel-matrix guest: mounts what the probes need, runs every
# test program under /tests, reports each exit status, and powers off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tracefs tracefs /sys/kernel/tracing
mount -t debugfs debugfs /sys/kernel/debug
# Programs started by their build paths may live under /tmp: keep them visible
# over the tmpfs (bind mounts; the guest has no room for a copy).
busybox mv /tmp /tmp.initramfs && busybox mkdir /tmp
mount -t tmpfs tmp /tmp
for entry in /tmp.initramfs/*; do
  [ -d "$entry" ] || continue
  busybox mkdir "/tmp/${entry##*/}" && mount -o bind "$entry" "/tmp/${entry##*/}"
done
ip link set lo up
echo
echo "MATRIX_KERNEL $(uname -r)"
for test in /tests/*; do
  "$test" --gtest_color=no $(cat /tests.args 2>/dev/null)
  echo "MATRIX_EXIT $(basename "$test") $?"
done
for bench in /bench/*; do
  [ -x "$bench" ] && "$bench"
done
echo "MATRIX_DONE"
poweroff -f
