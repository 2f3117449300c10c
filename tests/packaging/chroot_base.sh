#!/bin/sh
# Prints the path of a tarball holding a minimal Debian root of this machine's
# release (debootstrap --variant=minbase, package lists fetched), creating it once
# from the Debian archive this machine's apt uses. The machine's own apt
# configuration is only read.
#
# Environment: VARDEX_CHROOT_CACHE (default ~/.cache/vardex-chroot); delete the
# tarball there to build a fresh one with newer packages.
set -eu
cache=${VARDEX_CHROOT_CACHE:-${HOME:-/root}/.cache/vardex-chroot}
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "chroot_base: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
tarball=$cache/$release-minbase.tar

# debian_uri <archive>: the URI of the machine's apt source ending in /<archive>
# (one-line and deb822 formats).
debian_uri() {
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:\/\//) { print $i; break } }'
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }'
    } | grep -E "/$1/?\$" | head -n 1 | sed 's#/$##'
}

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ -s "$tarball" ]; then
    echo "$tarball"
    exit 0
fi

command -v debootstrap >/dev/null || { echo "chroot_base: debootstrap missing (apt-get install debootstrap)" >&2; exit 1; }
mirror=$(debian_uri debian)
[ -n "$mirror" ] || { echo "chroot_base: no Debian archive in the machine's apt sources" >&2; exit 1; }
security=$(debian_uri debian-security)
# A proxy the machine's apt goes through serves debootstrap and the root's apt too.
proxy=$(apt-config dump Acquire::http::Proxy | sed -n 's/^Acquire::http::Proxy "\(.*\)";$/\1/p')
[ -z "$proxy" ] || export http_proxy="$proxy"
include=
case "$mirror$security" in *https:*) include=--include=ca-certificates ;; esac

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
echo "chroot_base: creating a $release root from $mirror (once; a few minutes)" >&2
# debootstrap's own I: lines are the progress of the long first run.
debootstrap --variant=minbase $include "$release" "$root" "$mirror" >&2 ||
    { cat "$root/debootstrap/debootstrap.log" >&2 2>/dev/null; exit 1; }

{
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    [ -z "$security" ] || echo "deb $security $release-security main"
} >"$root/etc/apt/sources.list"
[ -z "$proxy" ] || echo "Acquire::http::Proxy \"$proxy\";" >"$root/etc/apt/apt.conf.d/01proxy"
# Installing packages in the root must not start their services.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
echo "chroot_base: fetching the package lists" >&2
chroot "$root" apt-get update -q >&2
chroot "$root" apt-get clean

tar -C "$root" -cf "$tarball.tmp" .
mv "$tarball.tmp" "$tarball"
echo "chroot_base: cached $tarball" >&2
echo "$tarball"
