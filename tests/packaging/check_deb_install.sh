#!/bin/sh
# Builds the suite's Debian package from a finished build tree, unpacks it into a
# temporary root and checks what an operator would get.
#
# The package is unpacked with dpkg -x: this check needs no network and runs
# in every build. check_chroot_install.sh installs it for real with apt.
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" -eq 1 ] || { echo "expected one package, got: $deb" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for dep in 'libgrpc++' libprotobuf libprometheus-cpp-core libprometheus-cpp-pull libqt5dbus5 libqt5core5a libyaml-cpp libpugixml libc6 acl dbus systemd procps; do
    case "$depends" in *"$dep"*) ;; *) fail "Depends lacks $dep: $depends" ;; esac
done

dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/vardex/intervention.conf "$work/control/conffiles" || fail "intervention.conf is not a conffile"
grep -qx /etc/logrotate.d/vardex "$work/control/conffiles" || fail "logrotate file is not a conffile"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "$script missing or not executable"
    sh -n "$work/control/$script" || fail "$script has a syntax error"
done
grep -q 'groupadd --system vardex' "$work/control/postinst" || fail "postinst does not create the vardex group"

# Owner and mode as stored in the package, since dpkg -x unpacks as the caller.
listing=$(dpkg-deb -c "$deb")
expect_entry() {
    echo "$listing" | grep -q "^$1 root/root .* \./$2\$" || fail "$2 not stored as $1 root/root"
}
expect_entry '-rw-------' etc/vardex/intervention.conf
expect_entry '-rwx------' etc/vardex/interventions/block_ip
expect_entry '-rw-------' etc/vardex/interventions/.block_time
expect_entry '-rwxr-xr-x' usr/sbin/vardex-intervention
expect_entry '-rwxr-xr-x' usr/bin/vardex-sub
expect_entry '-rwxr-xr-x' usr/bin/vardex
expect_entry '-rwxr-xr-x' usr/bin/vardex-desktop-daemon
expect_entry '-rw-r--r--' usr/include/vardex_sub.h

dpkg-deb -x "$deb" "$root"
for file in \
    usr/lib/systemd/system/vardex-intervention.service \
    usr/lib/systemd/system/vardex-desktop-daemon.service \
    usr/lib/systemd/system/vardex-export.service \
    usr/lib/tmpfiles.d/vardex.conf \
    usr/share/dbus-1/system.d/com.talvo.vardex.desktop.conf \
    etc/logrotate.d/vardex; do
    [ -f "$root/$file" ] || fail "$file not installed"
done
if [ -f "$build/bin/vardex-ebpf" ]; then
    [ -x "$root/usr/sbin/vardex-ebpf" ] || fail "vardex-ebpf not installed"
    [ -f "$root/usr/lib/systemd/system/vardex-ebpf.service" ] || fail "vardex-ebpf.service not installed"
fi
library=$(find "$root/usr/lib" -name 'libvardex-sub.so.*' -type f | head -n 1)
[ -n "$library" ] || fail "libvardex-sub.so not installed"
pcfile=$(find "$root/usr/lib" -name vardex-sub.pc | head -n 1)
[ -n "$pcfile" ] || fail "vardex-sub.pc not installed"
[ -z "$pcfile" ] || PKG_CONFIG_PATH=$(dirname "$pcfile") pkg-config --exists vardex-sub ||
    fail "vardex-sub.pc unreadable by pkg-config"

# The installed programs and library run on this machine's libraries.
libdir=$(dirname "${library:-$root/usr/lib/none}")
LD_LIBRARY_PATH=$libdir "$root/usr/sbin/vardex-intervention" -V >"$work/v.out" 2>&1 ||
    { cat "$work/v.out" >&2; fail "vardex-intervention -V failed"; }
LD_LIBRARY_PATH=$libdir "$root/usr/bin/vardex-sub" --help >"$work/h.out" 2>&1 ||
    { cat "$work/h.out" >&2; fail "vardex-sub --help failed"; }
if [ -n "$library" ] && ldd "$library" | grep -q 'not found'; then
    fail "libvardex-sub.so needs libraries this machine lacks: $(ldd "$library" | grep 'not found')"
fi

# tmpfiles entry applied to the unpacked root makes the directories the programs need.
systemd-tmpfiles --root="$root" --create vardex.conf || fail "systemd-tmpfiles --create failed"
for dir in var/log/vardex/logs etc/vardex/interventions; do
    [ -d "$root/$dir" ] || fail "tmpfiles did not create /$dir"
done

# The units as installed, with their programs looked up in the unpacked root
# (verify --root would also need the host's targets inside that root).
mkdir "$work/units"
for unit in "$root"/usr/lib/systemd/system/*.service; do
    sed "s#^ExecStart=/#ExecStart=$root/#" "$unit" >"$work/units/$(basename "$unit")"
done
for unit in "$work"/units/*.service; do
    out=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify $unit: $out"
    [ -z "$out" ] || fail "systemd-analyze verify $(basename "$unit"): $out"
done

[ "$failures" -eq 0 ] || exit 1
echo "package checks passed: $(basename "$deb")"
