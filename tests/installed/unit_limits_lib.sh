# Sourced by unit_limits_check.sh: a unit's limits as setpriv arguments, and the
# checks of each program's main job under them. $build, $work are set.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() {
    if [ "$failures" -ne 0 ]; then
        # The agent names each probe it replaced; what else it said explains a failure.
        echo "the agent's own messages:" >&2
        grep -v 'replaced by\|not loaded' "$work/agent.err" "$work/agent.out" 2>/dev/null | tail -n 20 >&2
        exit 1
    fi
    echo "every program did its job under its unit's limits"
}

# unit_value <unit> <key>: the last value the unit gives the key (as systemd reads it).
unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# limits_of <unit>: setpriv arguments for the unit's bounding set, account and
# no_new_privs. A dynamic user is played by nobody with the unit's supplementary groups.
limits_of() {
    if grep -q '^CapabilityBoundingSet=' "$1"; then
        caps=$(unit_value "$1" CapabilityBoundingSet | tr 'A-Z' 'a-z' | sed 's/cap_/+/g; s/ \+/,/g')
        printf ' --bounding-set -all%s' "${caps:+,$caps}"
    fi
    [ "$(unit_value "$1" NoNewPrivileges)" != yes ] || printf ' --no-new-privs'
    user=$(unit_value "$1" User)
    [ "$(unit_value "$1" DynamicUser)" != yes ] || user=nobody
    if [ -n "$user" ] && [ "$user" != root ]; then
        groups=$(unit_value "$1" SupplementaryGroups | tr ' ' ,)
        printf ' --reuid %s --regid %s' "$user" "$(id -gn "$user")"
        if [ -n "$groups" ]; then printf ' --groups %s' "$groups"; else printf ' --clear-groups'; fi
    fi
}

# The arguments of the unit's ExecStart, without the program.
exec_arguments() { unit_value "$1" ExecStart | cut -s -d' ' -f2-; }

# as_member <command...>: nobody with its groups from this namespace's /etc/group (vardex).
as_member() { setpriv --reuid nobody --regid "$(id -gn nobody)" --init-groups -- "$@"; }

wait_for() {
    tries=$1
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}

# seen <file> <text> <command...>: repeats the command until the file holds the text
# (the first runs may come before the subscription reached the probes).
seen() {
    file=$1 text=$2
    shift 2
    for attempt in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
        "$@" >/dev/null 2>&1 || true
        wait_for 5 grep -qF -- "$text" "$file" && return 0
    done
    return 1
}

agent_root=
agent_pid=
# The agent under its unit's limits against the module stand-in: its socket is root:vardex 0660,
# a member of vardex subscribes and sees its own command, and attribute values are read with
# the changing process's credentials.
check_agent() {
    agent_root=$work/agent
    mkdir -p "$agent_root/var/run" "$agent_root/var/log/vardex/logs" "$agent_root/files"
    chmod 755 "$work" "$agent_root"
    chmod 1777 "$agent_root/files"
    mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing
    VARDEX_ROOT=$agent_root "$build/bin/vardex-kmod-standin" create >/dev/null
    # shellcheck disable=SC2046
    VARDEX_ROOT=$agent_root setpriv $(limits_of "$1") -- "$build/bin/vardex-ebpf" \
        >"$work/agent.out" 2>"$work/agent.err" &
    agent_pid=$!
    socket=$agent_root/var/run/vardex.sock
    if ! wait_for 300 test -S "$socket" || ! wait_for 600 grep -q StartNetBPFProg "$work/agent.out"; then
        fail "the agent under $(limits_of "$1") did not start: $(tail -n 5 "$work/agent.err")"
        return
    fi
    got=$(stat -c '%U:%G %a' "$socket")
    [ "$got" = "root:vardex 660" ] || fail "agent socket is $got, expected root:vardex 660: $(cat "$work/agent.err")"

    export VARDEX_ROOT=$agent_root
    marker=unit-limits-$$
    as_member "$build/bin/vardex-sub" --topic EXECCMD >"$work/exec.lines" 2>"$work/exec.err" &
    sub=$!
    seen "$work/exec.lines" "$marker" as_member /bin/true "$marker" ||
        fail "a member of vardex saw no execve line: $(cat "$work/exec.err")"
    kill "$sub" 2>/dev/null || true

    # Outside the group: refused, with the reason.
    if setpriv --reuid nobody --regid "$(id -gn nobody)" --clear-groups -- "$build/bin/vardex-sub" --topic EXECCMD \
        >"$work/outsider.lines" 2>"$work/outsider.err"; then
        fail "nobody outside the group vardex subscribed"
    fi
    grep -q 'permission denied on .*members of the group vardex' "$work/outsider.err" ||
        fail "the refusal does not say why: $(cat "$work/outsider.err")"

    file=$agent_root/files/$marker
    as_member touch "$file"
    as_member "$build/bin/vardex-sub" --topic SETFILEATTR >"$work/attr.lines" 2>"$work/attr.err" &
    sub=$!
    seen "$work/attr.lines" "new_value:limits-value" as_member setfattr -n user.vardex -v limits-value "$file" ||
        fail "no attribute value in the setfileattr lines: $(grep "$marker" "$work/attr.lines" | head -n 3)"
    kill "$sub" 2>/dev/null || true
    unset VARDEX_ROOT
}

stop_agent() {
    [ -n "$agent_pid" ] || return 0
    # The first SIGTERM detaches the probes, the second ends the module relay and the server.
    kill -TERM "$agent_pid" 2>/dev/null || true
    sleep 1
    kill -TERM "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" || true
    agent_pid=
}

daemon_pid=
stop_daemon() {
    [ -n "$daemon_pid" ] || return 0
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" || true
    daemon_pid=
}

# Whatever ended the checks, no program they started outlives them.
stop_all() {
    stop_daemon
    stop_agent
}

# send_datagram <socket> <text> <setpriv group option>: one datagram, sent by nobody.
send_datagram() {
    setpriv --reuid nobody --regid "$(id -gn nobody)" "$3" -- /usr/bin/python3 -c \
        'import socket, sys; socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto(sys.argv[2].encode(), sys.argv[1])' \
        "$1" "$2"
}

# The response daemon under its unit's limits takes requests from members of vardex only, runs
# an action as its configured user and kills an action past its limit with everything it started.
check_intervention() {
    dir=$work/intervention
    mkdir -p "$dir/out"
    chmod 755 "$dir"
    chmod 1777 "$dir/out"
    printf '#!/bin/sh\nid -un >%s/out/ran-as\n' "$dir" >"$dir/report"
    printf '#!/bin/sh\nsleep 600 &\necho "$$ $!" >%s/out/hang.pids\nwait\n' "$dir" >"$dir/hang"
    chmod 755 "$dir/report" "$dir/hang"
    cat >"$dir/intervention.conf" <<CONF
intervention {
  input_path = "$dir/request.sock"
  log_path = "$dir/intervention.log"
  action "report" {
    command = "$dir/report"
    user = "nobody"
    group = "$(id -gn nobody)"
    regex = "[a-z]+"
    command_timeout = 10 s
  }
  action "hang" {
    command = "$dir/hang"
    user = "nobody"
    group = "$(id -gn nobody)"
    regex = "[a-z]+"
    command_timeout = 1 s
  }
}
CONF
    chmod 600 "$dir/intervention.conf"
    # shellcheck disable=SC2046
    setpriv $(limits_of "$1") -- "$build/bin/vardex-intervention" -f -c "$dir/intervention.conf" \
        >"$work/intervention.out" 2>&1 &
    daemon_pid=$!
    if ! wait_for 100 test -S "$dir/request.sock"; then
        fail "vardex-intervention under $(limits_of "$1") did not start: $(tail -n 5 "$work/intervention.out")"
        stop_daemon
        return
    fi
    got=$(stat -c '%U:%G %a' "$dir/request.sock")
    [ "$got" = "root:vardex 770" ] || fail "request socket is $got, expected root:vardex 770"
    if send_datagram "$dir/request.sock" 'report#outsider' --clear-groups 2>/dev/null; then
        fail "nobody outside the group vardex could send a request"
    fi
    send_datagram "$dir/request.sock" 'report#now' --init-groups || fail "a member of vardex could not send a request"
    wait_for 100 test -s "$dir/out/ran-as" || fail "the action did not run: $(tail -n 5 "$work/intervention.out")"
    [ ! -s "$dir/out/ran-as" ] || [ "$(cat "$dir/out/ran-as")" = nobody ] ||
        fail "the action ran as $(cat "$dir/out/ran-as"), not nobody"
    send_datagram "$dir/request.sock" 'hang#now' --init-groups
    if wait_for 50 test -s "$dir/out/hang.pids"; then
        read -r leader child <"$dir/out/hang.pids"
        wait_for 50 sh -c "! kill -0 $leader 2>/dev/null && ! kill -0 $child 2>/dev/null" ||
            fail "an action past its limit ($leader) or its child ($child) was not killed"
        kill "$child" 2>/dev/null || true
    else
        fail "the hanging action did not start: $(tail -n 5 "$work/intervention.out")"
    fi
    stop_daemon
}

# The export under its unit's limits and account subscribes to the agent and writes every
# line to a syslog socket.
check_export() {
    [ -n "$agent_root" ] || { fail "no agent for the export"; return; }
    sink=$work/syslog.sock
    /usr/bin/python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
with open(sys.argv[2], "ab", 0) as out:
    while True:
        out.write(s.recv(65536) + b"\n")' "$sink" "$work/syslog.lines" &
    receiver=$!
    wait_for 50 test -S "$sink" || fail "no syslog sink"
    arguments=$(exec_arguments "$1" |
        sed -e "s#--syslog-target [^ ]*#--syslog-target unix:$sink#" -e "s#--syslog\(=[^ ]*\)\{0,1\}\( \|\$\)#--syslog=$sink\2#")
    # shellcheck disable=SC2046,SC2086
    VARDEX_ROOT=$agent_root setpriv $(limits_of "$1") -- "$build/bin/vardex-sub" $arguments \
        >"$work/export.out" 2>&1 &
    exporter=$!
    marker=unit-limits-export-$$
    seen "$work/syslog.lines" "$marker" /bin/true "$marker" ||
        fail "the export under $(limits_of "$1") wrote no line: $(tail -n 5 "$work/export.out")"
    kill "$exporter" "$receiver"
    stop_agent
}
