# Sourced by guest_checks.sh: stops, crashes, restarts, upgrade, purge and exposure.

units="vardex-ebpf vardex-export vardex-intervention vardex-desktop-daemon"

check_agent_killed_comes_back() {
    old=$(main_pid vardex-ebpf)
    [ "$old" -gt 0 ] || die "the agent is not running"
    since=$(date +%s)
    kill -9 "$old"
    wait_until 40 sh -c "pid=\$(systemctl show --property=MainPID --value vardex-ebpf); [ \"\$pid\" -gt 0 ] && [ \"\$pid\" != $old ] && [ \"\$(systemctl is-active vardex-ebpf)\" = active ]" ||
        die "not restarted after kill -9: $(systemctl is-active vardex-ebpf)"
    agent_ready_since "$since" || die "the restarted agent did not start its probes"
    note "restarted as $(main_pid vardex-ebpf) (was $old)"
}

# A subscriber that reconnects after systemctl restart gets lines again; so does the export.
check_restart_keeps_subscribers() {
    since=$(date +%s)
    systemctl restart vardex-ebpf || die "restart failed"
    agent_ready_since "$since" || die "the restarted agent did not start its probes"
    marker=vardex-guest-$$-restart
    subscribe_as alice EXECCMD "$work/alice-restart" ||
        die "no subscription after the restart: $(cat "$work/alice-restart.err")"
    seen_after "$work/alice-restart" as alice /bin/true "$marker" ||
        { cat "$work/alice-restart.err"; die "a new subscription after the restart sees nothing"; }
    kill "$subscriber"
    for attempt in $(seq 1 20); do
        as alice /bin/true "$marker"
        wait_until 1 has_line_with /var/log/vardex-fleet.log "$marker" && break
    done
    has_line_with /var/log/vardex-fleet.log "$marker" ||
        { journalctl -u vardex-export --no-pager | tail -n 5; die "the export did not resubscribe"; }
}

# The running services end up on the newly installed programs: new processes whose program
# file is the installed one, not the replaced one.
check_upgrade_restarts_services() {
    second=$(sed -n 2p "$disk/packages")
    before=
    for unit in $units; do before="$before $unit=$(main_pid "$unit")"; done
    (cd /root/pkg && quietly upgrade apt install -y "./$second") ||
        die "apt install ./$second failed"
    note "now $(dpkg-query -W -f='${Version}' vardex)"
    for unit in $units; do
        old=$(echo "$before" | tr ' ' '\n' | sed -n "s/^$unit=//p")
        wait_until 30 sh -c "[ \"\$(systemctl is-active $unit)\" = active ]" || die "$unit is $(systemctl is-active "$unit")"
        pid=$(main_pid "$unit")
        [ "$pid" != "$old" ] || die "$unit still runs as $old"
        exe=$(readlink "/proc/$pid/exe")
        case "$exe" in *deleted*) die "$unit runs the replaced program: $exe" ;; esac
    done
    wait_until 60 test -S /run/vardex.sock || die "no agent socket after the upgrade"
}

# Each unit's stop ends within its TimeoutStopSec, and nothing is left failed.
check_stop_within_timeout() {
    for unit in $units; do
        limit=$(systemctl show --property=TimeoutStopUSec --value "$unit")
        begun=$(date +%s%N)
        systemctl stop "$unit"
        took=$((($(date +%s%N) - begun) / 1000000))
        note "$unit stopped in ${took} ms (limit $limit)"
        result=$(systemctl show --property=Result --value "$unit")
        [ "$result" = success ] || die "$unit stopped with result $result"
    done
    failed_units=$(systemctl list-units --state=failed --no-legend --plain 'vardex*')
    [ -z "$failed_units" ] || die "failed units: $failed_units"
    for unit in $units; do systemctl start "$unit"; done
}

check_purge_leaves_nothing() {
    quietly purge apt purge -y vardex || die "apt purge failed"
    running=$(ps -eo comm= | grep '^vardex' || true)
    [ -z "$running" ] || die "still running: $running"
    rm -rf /etc/systemd/system/vardex-export.service.d
    systemctl daemon-reload
    left=$(systemctl list-unit-files --no-legend 'vardex*' | grep -v '^vardex-guest-checks' || true)
    [ -z "$left" ] || die "units left: $left"
    for path in /run/vardex.sock /run/vardex_intervention.sock /etc/vardex/intervention.conf /var/log/vardex \
        /usr/lib/systemd/system/vardex-ebpf.service /usr/share/dbus-1/system.d/com.talvo.vardex.desktop.conf; do
        [ ! -e "$path" ] || die "purge left $path"
    done
    etc_left=$(find /etc/vardex -type f 2>/dev/null || true)
    [ -z "$etc_left" ] || die "purge left configuration: $etc_left"
}

# systemd's own measure of each unit's exposure, printed for the README.
check_security_exposure() {
    for unit in $units; do
        score=$(systemd-analyze security --no-pager "$unit.service" | awk '/Overall exposure level/ { print $(NF-2), $(NF-1) }')
        [ -n "$score" ] || die "no exposure level for $unit"
        note "exposure $unit.service: $score"
    done
}
