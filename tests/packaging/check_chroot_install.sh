#!/bin/sh
# Installs the suite's Debian package with apt into a fresh minimal Debian root,
# so that its dependencies come from Debian's archive and its maintainer scripts
# really run, checks the result, then removes and purges it.
#
# The root is unpacked per run from a tarball made once by chroot_base.sh; the
# packages apt downloads are kept beside it (VARDEX_CHROOT_CACHE) so later runs
# need no network. Where no root can be made (no debootstrap, no network on the
# first run, no mount namespace) the package goes into an empty tree with
# dpkg --root instead, and the output says so. VARDEX_CHROOT_FALLBACK=1 forces that.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
export VARDEX_CHROOT_CACHE="${VARDEX_CHROOT_CACHE:-${HOME:-/root}/.cache/vardex-chroot}"
archives=$VARDEX_CHROOT_CACHE/archives
work=$(mktemp -d)
# The root's /proc is mounted only inside private mount namespaces, so nothing
# is mounted below $work when it goes.
trap 'rm -rf --one-file-system "$work"' EXIT
. "$here/common.sh"
. "$here/dpkg_root_install.sh"
started=$(date +%s)
step() { echo "== [$(($(date +%s) - started))s] $*"; }

step "building the package"
build_package "$build" "$work"
package=$(basename "$deb")

reason=
if [ "${VARDEX_CHROOT_FALLBACK:-0}" = 1 ]; then
    reason="VARDEX_CHROOT_FALLBACK=1"
elif ! unshare --mount --propagation private true 2>/dev/null; then
    reason="no private mount namespace for the root's /proc"
fi
if [ -z "$reason" ]; then
    step "Debian root (made once, cached in $VARDEX_CHROOT_CACHE)"
    base=$("$here/chroot_base.sh") || reason="no Debian root could be made with debootstrap"
fi
if [ -n "$reason" ]; then
    echo "FALLBACK: $reason; installing with dpkg --root into a temporary tree"
    dpkg_root_install "$work" "$build"
    finish
    exit 0
fi

step "unpacking a fresh root"
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$base"
mkdir -p "$archives"
find "$archives" -maxdepth 1 -name '*.deb' -exec cp {} "$root/var/cache/apt/archives/" \;
cp "$deb" "$root/tmp/"

# in_root <command...>: runs it chrooted, with /proc as in any usable chroot.
in_root() {
    unshare --mount --propagation private sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' \
        "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive LC_ALL=C ${http_proxy:+http_proxy="$http_proxy"} "$@"
}

# apt_step <log name> <apt-get arguments...>: fails the test with apt's output.
apt_step() {
    log=$work/$1.log
    shift
    in_root apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >"$log" 2>&1 ||
        { cat "$log" >&2; fail "apt-get $*"; return 1; }
}

# quiet_scripts <log name>: the maintainer scripts printed nothing (no failed
# reload, no missing tool) while dpkg set up, removed or purged the package.
quiet_scripts() {
    noise=$(awk '
        /^(Setting up|Removing|Purging configuration files for) vardex / { ours = 1; next }
        /^(Setting up|Removing|Purging configuration files for|Processing triggers|Preparing|Unpacking|Selecting|\(Reading database) / { ours = 0 }
        ours && !/^dpkg: warning: while removing vardex, directory .* not empty so not removed$/' "$work/$1.log")
    [ -z "$noise" ] || fail "maintainer scripts printed during $1: $noise"
}

package_state() { in_root dpkg-query -W -f='${Status}' vardex 2>/dev/null || true; }

step "installing $package and its dependencies into a fresh $(basename "$base" .tar) root"
if ! in_root apt-get -q -y -o Dpkg::Use-Pty=0 install --no-install-recommends \
        "/tmp/$package" logrotate pkg-config >"$work/install.log" 2>&1; then
    # Package lists older than the archive name files that are gone: refresh once.
    step "refreshing the root's package lists"
    if ! apt_step update update || ! apt_step install install --no-install-recommends "/tmp/$package" logrotate pkg-config; then
        finish
    fi
fi
# Renamed into place: a concurrent run never copies a half-written package.
for fetched in "$root"/var/cache/apt/archives/*.deb; do
    name=$(basename "$fetched")
    [ ! -f "$fetched" ] || [ -e "$archives/$name" ] ||
        { cp "$fetched" "$archives/.$name.$$" && mv "$archives/.$name.$$" "$archives/$name"; }
done
quiet_scripts install
[ "$(package_state)" = "install ok installed" ] || fail "vardex not configured: $(package_state)"

step "checking the installed files"
check_installed_files "$root" "$build"
check_created_dirs "$root"
group=$(in_root getent group vardex) || fail "postinst did not create the group vardex"
gid=$(echo "$group" | cut -d: -f3)
[ -z "$gid" ] || [ "$gid" -lt 1000 ] || fail "group vardex is not a system group: $group"

missing=$(in_root sh -c 'for f in /usr/sbin/vardex-* /usr/bin/vardex-* /usr/lib/*/libvardex-sub.so.* /usr/lib/libvardex-sub.so.*; do
    [ ! -e "$f" ] || ldd "$f" | sed -n "s#^#$f: #; /not found/p"; done')
[ -z "$missing" ] || fail "libraries the package does not depend on: $missing"
out=$(in_root vardex-intervention -V 2>&1) || fail "vardex-intervention -V failed: $out"
case "$out" in "vardex-intervention "*) ;; *) fail "vardex-intervention -V printed: $out" ;; esac
out=$(in_root vardex-sub --help 2>&1) || fail "vardex-sub --help failed: $out"
case "$out" in "Usage: vardex-sub "*) ;; *) fail "vardex-sub --help printed: $out" ;; esac

# The library as a C user's build finds it.
pc_lib=$(in_root pkg-config --variable=libdir vardex-sub) || fail "pkg-config does not know vardex-sub"
pc_inc=$(in_root pkg-config --variable=includedir vardex-sub) || true
[ -e "$root$pc_lib/libvardex-sub.so" ] || fail "pkg-config libdir $pc_lib holds no libvardex-sub.so"
[ -f "$root$pc_inc/vardex_sub.h" ] || fail "pkg-config includedir $pc_inc holds no vardex_sub.h"

out=$(in_root sh -c 'systemd-analyze verify --man=no /usr/lib/systemd/system/vardex-*.service' 2>&1) ||
    fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
out=$(in_root logrotate --debug /etc/logrotate.d/vardex 2>&1) || fail "logrotate rejects its file: $out"

step "maintainer scripts with systemd and the system bus running (stand-ins)"
# Stand-ins record what the scripts ask of systemctl and dbus-send.
mkdir -p "$root/run/systemd/system" "$root/run/dbus"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$root/run/dbus/system_bus_socket"
for tool in usr/local/sbin/systemctl usr/local/bin/dbus-send; do
    printf '#!/bin/sh\necho "${0##*/} $*" >>/tmp/service-calls\n' >"$root/$tool"
    chmod 755 "$root/$tool"
done
calls="$root/tmp/service-calls"
expect_call() { grep -qxF "$1" "$calls" 2>/dev/null || fail "$2 did not run: $1 (calls: $(cat "$calls" 2>/dev/null))"; }
reload_bus="dbus-send --system --type=method_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig"
units="vardex-desktop-daemon.service vardex-intervention.service vardex-ebpf.service vardex-export.service"

# apt hands dpkg a PATH without /usr/local unless told otherwise.
standin_path=DPkg::Path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
apt_step reinstall -o "$standin_path" install --reinstall "/tmp/$package" && quiet_scripts reinstall
expect_call "systemctl daemon-reload" "reload of systemd on upgrade"
expect_call "$reload_bus" "reload of the system bus on upgrade"
for unit in $units; do expect_call "systemctl try-restart $unit" "restart on upgrade"; done
rm -f "$calls"
apt_step remove-running -o "$standin_path" remove vardex && quiet_scripts remove-running
for unit in $units; do expect_call "systemctl disable --now $unit" "stop on removal"; done
expect_call "systemctl daemon-reload" "reload of systemd on removal"
rm -rf "$root/run/systemd" "$root/run/dbus" "$root/usr/local/sbin/systemctl" "$root/usr/local/bin/dbus-send" "$calls"

step "removing and purging"
apt_step install-again install "/tmp/$package" && quiet_scripts install-again
in_root dpkg-query -L vardex >"$work/files" || fail "dpkg-query -L vardex failed"
apt_step remove remove vardex && quiet_scripts remove
[ "$(package_state)" = "deinstall ok config-files" ] || fail "vardex after remove: $(package_state)"
# Removal keeps the configuration, the logs and the group.
for kept in etc/vardex/intervention.conf etc/vardex/interventions/block_ip etc/logrotate.d/vardex var/log/vardex/logs; do
    [ -e "$root/$kept" ] || fail "remove took /$kept"
done
[ ! -e "$root/usr/sbin/vardex-intervention" ] || fail "remove left the programs"
in_root getent group vardex >/dev/null || fail "remove deleted the group vardex"

# An action the operator added is not the package's to delete.
echo '#!/bin/sh' >"$root/etc/vardex/interventions/site_action"
apt_step purge purge vardex && quiet_scripts purge
[ -z "$(package_state)" ] || [ "$(package_state)" = "unknown ok not-installed" ] ||
    fail "vardex after purge: $(package_state)"
while read -r path; do
    case "$path" in /etc/vardex | /etc/vardex/interventions) continue ;; esac
    if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then fail "purge left $path"; fi
done <"$work/files"
[ ! -e "$root/var/log/vardex" ] || fail "purge left /var/log/vardex"
! in_root getent group vardex >/dev/null || fail "purge left the group vardex"
[ -f "$root/etc/vardex/interventions/site_action" ] || fail "purge deleted the operator's own action"

finish
step "package installed, checked, removed and purged in a fresh root: $package"
