#!/bin/sh
# Prints the directory holding a bootable Debian root of this machine's release
# (root.img, vmlinuz, initrd.img), creating it once with mmdebstrap from the
# machine's own apt sources: systemd as init, Debian's cloud kernel and the
# packages named as arguments (the suite's dependencies) besides the tools the
# installed-system checks use. The machine's apt configuration is only read.
#
#   tests/installed/guest_root.sh [package...]
#
# Environment: VARDEX_GUEST_CACHE (default ~/.cache/vardex-guest); one root per
# package set, so a changed dependency list makes a new one. Delete a root's
# directory to pick up newer packages.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${VARDEX_GUEST_CACHE:-${HOME:-/root}/.cache/vardex-guest}
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "guest_root: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
command -v mmdebstrap >/dev/null || { echo "guest_root: mmdebstrap missing (apt-get install mmdebstrap)" >&2; exit 1; }

packages=$(printf '%s\n' systemd-sysv udev dbus linux-image-cloud-amd64 initramfs-tools e2fsprogs \
    rsyslog rsyslog-relp curl acl attr nftables socat "$@" | sort -u | tr '\n' ' ')
key=$(printf '%s %s' "$release" "$packages" | sha256sum | cut -c1-12)
dir=$cache/$release-$key
if [ -s "$dir/root.img" ]; then
    echo "$dir"
    exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
[ -s "$dir/root.img" ] && { echo "$dir"; exit 0; }

sources=
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$f" ] && sources="$sources $f"
done
[ -n "$sources" ] || { echo "guest_root: no apt sources on this machine" >&2; exit 1; }

work=$(mktemp -d "$cache/.new.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
echo "guest_root: making the $release root in $dir (once; a few minutes)" >&2
# The downloaded packages are kept in $cache/archives for the next root.
mkdir -p "$cache/archives"
# shellcheck disable=SC2086
mmdebstrap --variant=minbase --include="$(echo $packages | tr ' ' ,)" \
    --skip=download/empty --skip=essential/unlink \
    --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"" \
    --setup-hook="sync-in $cache/archives /var/cache/apt/archives" \
    --customize-hook="sync-out /var/cache/apt/archives $cache/archives" \
    --customize-hook="$here/guest_customize.sh \"\$1\"" \
    "$release" "$work/root" $sources >"$work/mmdebstrap.log" 2>&1 ||
    { tail -n 40 "$work/mmdebstrap.log" >&2; exit 1; }
cp "$work/root/boot/vmlinuz-"* "$work/vmlinuz"
cp "$work/root/boot/initrd.img-"* "$work/initrd.img"
basename "$work/root/boot/vmlinuz-"* | sed 's/^vmlinuz-//' >"$work/kernel-version"
mkfs.ext4 -q -L vardex-root -d "$work/root" "$work/root.img" 4G >/dev/null
rm -rf --one-file-system "$work/root"
mv "$work" "$dir"
trap - EXIT
echo "$dir"
