# Sourced by guest_checks.sh: installing the package and the agent as its users see it.

check_pid1_is_systemd() {
    [ "$(cat /proc/1/comm)" = systemd ] || die "PID 1 is $(cat /proc/1/comm)"
}

# As the README's "Installing" says, with the package that the host built (the first line of
# packages; the second is the upgrade).
check_package_installs() {
    mkdir -p /root/pkg
    cp "$disk"/vardex_*.deb /root/pkg/
    first=$(sed -n 1p "$disk/packages")
    (cd /root/pkg && quietly install apt install -y "./$first") ||
        die "apt install ./$first failed"
    [ "$(dpkg-query -W -f='${Status}' vardex)" = "install ok installed" ] || die "vardex not installed"
    getent group vardex >/dev/null || die "no group vardex"
}

# As the README's "Running the agent for real" says, with the module's stand-in for /dev/Vardex.
check_agent_starts() {
    "$disk/vardex-kmod-standin" create || die "stand-in could not create /dev/Vardex"
    systemctl daemon-reload
    systemctl enable --now vardex-ebpf || { journalctl -u vardex-ebpf --no-pager | tail -n 20; die "enable --now failed"; }
    wait_until 60 test -S /run/vardex.sock ||
        { journalctl -u vardex-ebpf --no-pager | tail -n 20; die "no socket /run/vardex.sock"; }
    [ "$(systemctl is-active vardex-ebpf)" = active ] || die "vardex-ebpf is $(systemctl is-active vardex-ebpf)"
    got=$(stat -L -c '%U:%G %a' /var/run/vardex.sock)
    [ "$got" = "root:vardex 660" ] ||
        { journalctl -u vardex-ebpf --no-pager | tail -n 20; die "socket is $got, expected root:vardex 660"; }
    agent_ready_since 0 || { journalctl -u vardex-ebpf --no-pager | tail -n 20; die "the agent did not start its probes"; }
}

# agent_ready_since <epoch seconds>: the agent started since then has started all its probes.
agent_ready_since() {
    wait_until 180 sh -c "journalctl -u vardex-ebpf --since=@$1 --no-pager | grep -q StartNetBPFProg"
}

# subscribe_as <user> <topic> <output>: vardex-sub in the background, its pid in $subscriber.
# A fresh agent takes a while to serve: a subscriber that found none is started again.
subscribe_as() {
    local tries=60
    while :; do
        as "$1" vardex-sub --topic "$2" >"$3" 2>"$3.err" &
        subscriber=$!
        sleep 1
        kill -0 "$subscriber" 2>/dev/null && return 0
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
    done
}

# seen_after <file> <repeats of command...>: runs the command until the file holds the marker.
# The first runs may come before the subscription has reached the probes.
seen_after() {
    local file=$1 attempt
    shift
    for attempt in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
        "$@" >/dev/null 2>&1 || true
        wait_until 1 has_line_with "$file" "$marker" && return 0
    done
    return 1
}

check_member_sees_own_execve() {
    ensure_user alice
    usermod -a -G vardex alice
    marker=vardex-guest-$$-exec
    subscribe_as alice EXECCMD "$work/alice-exec" || die "alice could not subscribe: $(cat "$work/alice-exec.err")"
    seen_after "$work/alice-exec" as alice /bin/true "$marker" ||
        { cat "$work/alice-exec.err"; die "alice (group vardex) did not see her own execve"; }
    # The call setpriv made, as the kernel saw it: setpriv's executable running /bin/true.
    has_line_with "$work/alice-exec" "event_name:execve_cmd" "exe:/usr/bin/setpriv " "filename:/bin/true " \
        "uid:$(id -u alice) " "$marker" ||
        die "no execve_cmd line of alice's /bin/true: $(grep "$marker" "$work/alice-exec")"
    kill "$subscriber"
}

check_outsider_refused() {
    ensure_user bob
    if as bob vardex-sub --topic EXECCMD --count 1 >"$work/bob.out" 2>"$work/bob.err"; then
        die "bob (not in vardex) subscribed"
    fi
    [ ! -s "$work/bob.out" ] || die "bob read lines: $(head -n1 "$work/bob.out")"
    note "bob: $(cat "$work/bob.err")"
    grep -q 'permission denied.*group vardex' "$work/bob.err" ||
        die "the refusal does not say why: $(cat "$work/bob.err")"
}

# An attribute and an ACL set by a user through the usual tools: the lines carry the values
# read with that user's rights.
check_attribute_values() {
    marker=vardex-guest-$$-attr
    subscribe_as alice SETFILEATTR "$work/alice-attr" || die "alice could not subscribe: $(cat "$work/alice-attr.err")"
    file=/home/alice/$marker
    as alice touch "$file"
    seen_after "$work/alice-attr" as alice setfattr -n user.vardex -v guest-value-1 "$file" ||
        { cat "$work/alice-attr.err"; die "no setfileattr line for $file"; }
    wait_until 5 has_line_with "$work/alice-attr" "$marker" "new_value:guest-value-1" ||
        die "no attribute value in: $(grep "$marker" "$work/alice-attr" | head -n3)"
    as alice setfacl -m u:bob:r "$file"
    wait_until 10 has_line_with "$work/alice-attr" "$marker" "user:bob:r" ||
        die "no ACL value in: $(grep "$marker" "$work/alice-attr" | tail -n3)"
    kill "$subscriber"
}
