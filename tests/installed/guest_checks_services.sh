# Sourced by guest_checks.sh: the response daemon, metrics, the export and the desktop service.

# An action that reports who runs it and whether it can write where the unit forbids it.
write_actions() {
    id -u vxaction >/dev/null 2>&1 || useradd --system --home-dir /var/lib/vxaction --create-home vxaction
    mkdir -p /usr/local/lib/vardex-check
    cat >/usr/local/lib/vardex-check/report <<'ACTION'
#!/bin/sh
out=/var/lib/vxaction/report
{ echo "arg:$1"; echo "user:$(id -un)"; echo "groups:$(id -Gn)"
  if touch /etc/vardex-action-wrote 2>/dev/null; then echo "etc:writable"; else echo "etc:read-only"; fi
  if ls /root >/dev/null 2>&1; then echo "home:visible"; else echo "home:hidden"; fi
} >"$out.new"
mv "$out.new" "$out"
ACTION
    cat >/usr/local/lib/vardex-check/hang <<'ACTION'
#!/bin/sh
sleep 600 &
echo "$$ $!" >/var/lib/vxaction/hang.pids
wait
ACTION
    chmod 755 /usr/local/lib/vardex-check/report /usr/local/lib/vardex-check/hang
    cat >/etc/vardex/intervention.conf <<'CONF'
intervention {
  input_path = "/run/vardex_intervention.sock"
  log_path = "/var/log/vardex/intervention.log"
  action "report" {
    command = "/usr/local/lib/vardex-check/report"
    user = "vxaction"
    group = "vxaction"
    regex = "[a-z0-9]+"
    command_timeout = 10 s
  }
  action "hang" {
    command = "/usr/local/lib/vardex-check/hang"
    user = "vxaction"
    group = "vxaction"
    regex = "[a-z]+"
    command_timeout = 2 s
  }
}
CONF
    chmod 600 /etc/vardex/intervention.conf
}

# send_as <user> <datagram>: one request to the daemon's socket.
send_as() {
    printf '%s' "$2" | as "$1" socat - UNIX-SENDTO:/run/vardex_intervention.sock
}

check_intervention_action() {
    write_actions
    systemctl enable --now vardex-intervention || die "enable --now vardex-intervention failed"
    wait_until 30 test -S /run/vardex_intervention.sock ||
        { journalctl -u vardex-intervention --no-pager | tail -n 20; die "no request socket"; }
    wait_until 10 grep -q 'intervention started' /var/log/vardex/intervention.log || die "daemon not started"
    send_as alice 'report#guest1' || die "alice (group vardex) could not send a request"
    wait_until 20 test -s /var/lib/vxaction/report ||
        { tail -n 20 /var/log/vardex/intervention.log; die "the action did not run"; }
    report=$(cat /var/lib/vxaction/report)
    note "$(echo "$report" | tr '\n' ' ')"
    for want in arg:guest1 user:vxaction groups:vxaction etc:read-only home:hidden; do
        echo "$report" | grep -qx "$want" || die "action report lacks $want: $report"
    done
    [ ! -e /etc/vardex-action-wrote ] || die "the action wrote to /etc"
    # Not a member: the socket refuses bob.
    if send_as bob 'report#bob' 2>/dev/null; then die "bob (not in vardex) could send a request"; fi
}

check_intervention_timeout() {
    send_as alice 'hang#forever' || die "could not send the request"
    wait_until 10 test -s /var/lib/vxaction/hang.pids || die "the hanging action did not start"
    read -r leader child </var/lib/vxaction/hang.pids
    wait_until 15 sh -c "! kill -0 $leader && ! kill -0 $child" ||
        die "after its 2 s limit the action ($leader) or its child ($child) still runs"
    wait_until 10 grep -qi 'timed out\|timeout' /var/log/vardex/intervention.log ||
        die "no timeout in the log: $(tail -n 5 /var/log/vardex/intervention.log)"
}

# The series the README documents, as Prometheus would scrape them.
check_metrics() {
    agent=$(curl -sf http://127.0.0.1:9464/metrics) || die "nothing on 127.0.0.1:9464"
    for series in vardex_lines_published_total vardex_events_lost_total vardex_subscribers \
        vardex_subscriptions_refused_total vardex_publications_refused_total vardex_probe_programs; do
        echo "$agent" | grep -q "^$series" || die "agent metrics lack $series"
    done
    daemon=$(curl -sf http://127.0.0.1:9465/metrics) || die "nothing on 127.0.0.1:9465"
    for series in vardex_intervention_requests_received_total vardex_intervention_requests_run_total \
        vardex_intervention_requests_timed_out_total vardex_intervention_queue_length \
        vardex_intervention_request_duration_seconds; do
        echo "$daemon" | grep -q "^$series" || die "intervention metrics lack $series"
    done
    received=$(echo "$daemon" | awk '$1 == "vardex_intervention_requests_received_total" { print $2 }')
    [ "${received%%.*}" -ge 2 ] || die "requests received: $received, expected at least 2"
}

# The README's export ruleset on the socket the shipped unit writes to, forwarding over RELP to
# a collector in the same rsyslog.
export_syslog_target=/run/vardex-export/log.sock
configure_export() {
    cat >/etc/rsyslog.d/vardex-export.conf <<'CONF'
module(load="omrelp")
module(load="imrelp")
ruleset(name="vardex_export") {
  action(type="omrelp" target="127.0.0.1" port="2514" template="RSYSLOG_SyslogProtocol23Format"
         queue.type="Disk" queue.filename="vardex-export" queue.size="1000000" queue.maxDiskSpace="1g"
         queue.saveOnShutdown="on" action.resumeRetryCount="-1" action.resumeInterval="1")
}
input(type="imuxsock" Socket="/run/vardex-export/log.sock" Ruleset="vardex_export"
      UseSpecialParser="off" ParseHostname="on" IgnoreTimestamp="off")
template(name="fields" type="string"
         string="%timereported:::date-rfc3339% %hostname% %app-name% %msgid% %msg%\n")
input(type="imrelp" port="2514" ruleset="vardex-collector")
ruleset(name="vardex-collector") {
  action(type="omfile" file="/var/log/vardex-fleet.log" template="fields")
}
CONF
    [ -d /run/vardex-export ] || die "the package made no /run/vardex-export"
    systemctl restart rsyslog
}

check_export_to_collector() {
    configure_export
    wait_until 10 test -S "$export_syslog_target" || die "rsyslog made no $export_syslog_target"
    systemctl enable --now vardex-export || die "enable --now vardex-export failed"
    note "ExecStart: $(systemctl show --property=ExecStart --value vardex-export | sed -n 's/.*argv\[\]=\([^;]*\);.*/\1/p')"
    pid=$(main_pid vardex-export)
    [ "$pid" -gt 0 ] || die "vardex-export not running"
    user=$(ps -o user= -p "$pid")
    [ "$(ps -o uid= -p "$pid" | tr -d ' ')" != 0 ] || die "vardex-export runs as root"
    note "exporter runs as $user ($(ps -o uid=,gid= -p "$pid" | tr -s ' '))"
    marker=vardex-guest-$$-export
    for attempt in $(seq 1 20); do
        as alice /bin/true "$marker"
        wait_until 1 has_line_with /var/log/vardex-fleet.log "$marker" && break
    done
    has_line_with /var/log/vardex-fleet.log "$marker" ||
        { journalctl -u vardex-export --no-pager | tail -n 10; die "no line reached the collector"; }
    line=$(grep "$marker" /var/log/vardex-fleet.log | head -n1)
    note "collector: $(echo "$line" | cut -c1-160)"
    # Time, host, APP-NAME and MSGID fields exist only in RFC 5424; the body is the JSON line.
    echo "$line" | grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[^ ]+ vardex-guest vardex execve_cmd \{".*\}$' ||
        die "not RFC 5424 with a JSON body: $line"
}

# desktop_call <user> <method> <arguments...>: dbus-send's reply.
desktop_call() {
    local user=$1 method=$2
    shift 2
    as "$user" dbus-send --system --print-reply --dest=com.talvo.vardex.desktop /com/talvo/vardex/desktop \
        "com.talvo.vardex.desktop.com.talvo.vardex.desktop.$method" "$@" 2>&1
}

check_desktop_calls() {
    systemctl enable --now vardex-desktop-daemon || die "enable --now vardex-desktop-daemon failed"
    reply=$(desktop_call alice getServiceStatus string:vardex-ebpf.service int32:0) || die "alice's call failed: $reply"
    echo "$reply" | grep -q 'int32 1' || die "vardex-ebpf not reported active: $reply"
    reply=$(desktop_call alice getServiceStatus string:vardex-export.service int32:1) || die "alice's call failed: $reply"
    echo "$reply" | grep -q 'int32 1' || die "vardex-export not reported enabled: $reply"
    reply=$(desktop_call alice getInterventionConfig string:report string:user) || die "alice's call failed: $reply"
    echo "$reply" | grep -q 'string "vxaction"' || die "setting not read: $reply"
    if reply=$(desktop_call bob getServiceStatus string:vardex-ebpf.service int32:0); then
        die "bob (not in vardex) was answered: $reply"
    fi
    echo "$reply" | grep -q AccessDenied || die "bob's call failed otherwise: $reply"
    [ "$(systemctl is-active vardex-desktop-daemon)" = active ] || die "desktop service is not active"
}
