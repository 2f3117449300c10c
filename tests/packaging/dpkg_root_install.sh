# Sourced by check_chroot_install.sh where no Debian root can be made: dpkg
# unpacks the package into an empty tree with owners and modes as installed.
# The tree has no shell and no libraries, so the maintainer scripts cannot run,
# the package stays unpacked but not configured (conffiles wait as .dpkg-new),
# and the programs run on this machine's libraries.

# dpkg_root_install <work dir> <build>
dpkg_root_install() {
    tree=$1/dpkg-root
    mkdir -p "$tree/var/lib/dpkg/info" "$tree/var/lib/dpkg/updates"
    : >"$tree/var/lib/dpkg/status"
    dpkg --root="$tree" --force-depends --unpack "$deb" >"$1/dpkg.log" 2>&1 ||
        { cat "$1/dpkg.log" >&2; fail "dpkg --root --unpack failed"; return; }
    check_installed_files "$tree" "$2" .dpkg-new

    systemd-tmpfiles --root="$tree" --create vardex.conf || fail "systemd-tmpfiles --root --create failed"
    check_created_dirs "$tree"

    libdir=$tree/$(library_dir "$tree")
    out=$(LD_LIBRARY_PATH=$libdir "$tree/usr/sbin/vardex-intervention" -V 2>&1) ||
        fail "vardex-intervention -V failed: $out"
    case "$out" in "vardex-intervention "*) ;; *) fail "vardex-intervention -V printed: $out" ;; esac
    out=$(LD_LIBRARY_PATH=$libdir "$tree/usr/bin/vardex-sub" --help 2>&1) || fail "vardex-sub --help failed: $out"
    case "$out" in "Usage: vardex-sub "*) ;; *) fail "vardex-sub --help printed: $out" ;; esac
    echo "dpkg --root: files, modes and owners checked; maintainer scripts and dependencies NOT exercised"
}
