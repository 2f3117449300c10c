#!/bin/sh
# /init of the kernel-matrix guest: mounts what the probes need, runs every
# test program under /tests, reports each exit status, and powers off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tracefs tracefs /sys/kernel/tracing
mount -t debugfs debugfs /sys/kernel/debug
mount -t tmpfs tmp /tmp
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
