#!/bin/sh
# The shipped units' limits, applied on this machine without systemd: each
# program runs with its unit's CapabilityBoundingSet=, NoNewPrivileges= and
# account (setpriv) and must still do its main job. A unit edit that takes
# away what a program needs fails here, long before anyone boots a machine.
#
#   tests/installed/unit_limits_check.sh <build dir> <unit dir>
#
# Runs as root in a private mount namespace where /etc/group holds a group
# vardex with nobody as its member, so the machine's groups stay untouched.
set -eu
build=$(cd "$1" && pwd)
units=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ "${VARDEX_UNIT_LIMITS_NAMESPACE:-}" != 1 ]; then
    work=$(mktemp -d /var/tmp/vardex-unit-limits.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    cp /etc/group "$work/group"
    sed -i '/^vardex:/d' "$work/group"
    echo "vardex:x:$(awk -F: 'BEGIN { g = 900 } { used[$3] = 1 } END { while (g in used) g++; print g }' /etc/group):nobody" \
        >>"$work/group"
    chmod 644 "$work/group"
    VARDEX_UNIT_LIMITS_NAMESPACE=1 VARDEX_UNIT_LIMITS_WORK=$work \
        unshare --mount --propagation private sh -c 'mount --bind "$1/group" /etc/group && shift && exec "$@"' \
        sh "$work" "$0" "$build" "$units"
    exit $?
fi
work=$VARDEX_UNIT_LIMITS_WORK
. "$here/unit_limits_lib.sh"
trap stop_all EXIT

check_agent "$units/vardex-ebpf.service"
check_intervention "$units/vardex-intervention.service"
check_export "$units/vardex-export.service"
finish
