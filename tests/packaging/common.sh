# Sourced by the package install checks: the package build and the checks of an
# installed tree that hold however the package was installed.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# build_package <build> <dir>: makes the suite's package in <dir>/pkg; sets $deb.
build_package() {
    cpack -G DEB -B "$2/pkg" --config "$1/CPackConfig.cmake" >"$2/cpack.log" 2>&1 ||
        { cat "$2/cpack.log" >&2; exit 1; }
    deb=$(find "$2/pkg" -maxdepth 1 -name '*.deb')
    [ "$(echo "$deb" | wc -l)" -eq 1 ] || { echo "expected one package, got: $deb" >&2; exit 1; }
}

# expect_installed <root> <mode> <path>: a regular file or directory owned by root.
expect_installed() {
    if [ ! -e "$1/$3" ] || [ -L "$1/$3" ]; then
        fail "/$3 not installed"
        return
    fi
    got=$(stat -c '%a %u:%g' "$1/$3")
    [ "$got" = "$2 0:0" ] || fail "/$3 is $got, expected $2 0:0"
}

# library_dir <root>: the installed directory of libvardex-sub, relative to <root>.
library_dir() {
    found=$(find "$1/usr/lib" -name 'libvardex-sub.so.*' -type f | head -n 1)
    [ -n "$found" ] && dirname "${found#"$1"/}"
}

# check_installed_files <root> <build> [conffile suffix]: what the package puts on
# the disk, with the modes and owners an operator relies on. An unpacked but not
# configured package holds its conffiles under a suffix.
check_installed_files() {
    root=$1
    conf=${3:-}
    for program in usr/sbin/vardex-intervention usr/bin/vardex-sub usr/bin/vardex usr/bin/vardex-desktop-daemon; do
        expect_installed "$root" 755 "$program"
    done
    if [ -f "$2/bin/vardex-ebpf" ]; then
        expect_installed "$root" 755 usr/sbin/vardex-ebpf
        expect_installed "$root" 644 usr/lib/systemd/system/vardex-ebpf.service
    fi
    for file in \
        usr/lib/systemd/system/vardex-intervention.service \
        usr/lib/systemd/system/vardex-desktop-daemon.service \
        usr/lib/systemd/system/vardex-export.service \
        usr/share/dbus-1/system.d/com.talvo.vardex.desktop.conf \
        usr/lib/tmpfiles.d/vardex.conf \
        usr/include/vardex_sub.h; do
        expect_installed "$root" 644 "$file"
    done
    expect_installed "$root" 644 "etc/logrotate.d/vardex$conf"
    libdir=$(library_dir "$root") || { fail "libvardex-sub.so.* not installed"; return; }
    expect_installed "$root" 644 "$libdir/$(basename "$(find "$root/$libdir" -name 'libvardex-sub.so.*' -type f | head -n 1)")"
    for link in libvardex-sub.so libvardex-sub.so.0; do
        [ -L "$root/$libdir/$link" ] && [ -e "$root/$libdir/$link" ] || fail "/$libdir/$link missing or dangling"
    done
    expect_installed "$root" 644 "$libdir/pkgconfig/vardex-sub.pc"
    # Intervention configuration: its reader refuses anything but root-only modes.
    expect_installed "$root" 600 "etc/vardex/intervention.conf$conf"
    expect_installed "$root" 750 etc/vardex/interventions
    expect_installed "$root" 700 "etc/vardex/interventions/block_ip$conf"
    expect_installed "$root" 600 "etc/vardex/interventions/.block_time$conf"
}

# check_created_dirs <root>: the directories the tmpfiles entry makes.
check_created_dirs() {
    expect_installed "$1" 755 etc/vardex
    expect_installed "$1" 750 etc/vardex/interventions
    expect_installed "$1" 750 var/log/vardex
    expect_installed "$1" 750 var/log/vardex/logs
}

finish() {
    [ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
}
