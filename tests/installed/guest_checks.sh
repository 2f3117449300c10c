#!/bin/sh
# Runs as root inside the installed-system guest (systemd as PID 1), from the
# read-only second disk that also holds the packages and the module stand-in.
# Each check does what an operator or a user would do and prints
#   CHECK <name>   then   PASS <name> (<s>s)   or   FAIL <name> (<s>s) and the reasons
# followed at the end by "GUEST_DONE <passed> <failed>"; the host counts these.
set -u
export DEBIAN_FRONTEND=noninteractive
disk=$(cd "$(dirname "$0")" && pwd)
. "$disk/guest_lib.sh"
. "$disk/guest_checks_agent.sh"
. "$disk/guest_checks_services.sh"
. "$disk/guest_checks_lifecycle.sh"

echo "GUEST_KERNEL $(uname -r) $(systemctl --version | head -n1)"
run_check pid1_is_systemd check_pid1_is_systemd
run_check package_installs check_package_installs || { guest_done; exit 0; }
run_check agent_starts check_agent_starts
run_check member_sees_own_execve check_member_sees_own_execve
run_check outsider_refused check_outsider_refused
run_check attribute_values check_attribute_values
run_check intervention_action check_intervention_action
run_check intervention_timeout_kills_group check_intervention_timeout
run_check metrics check_metrics
run_check export_to_collector check_export_to_collector
run_check desktop_calls check_desktop_calls
run_check agent_killed_comes_back check_agent_killed_comes_back
run_check restart_keeps_subscribers check_restart_keeps_subscribers
run_check upgrade_restarts_services check_upgrade_restarts_services
run_check security_exposure check_security_exposure
run_check stop_within_timeout check_stop_within_timeout
run_check purge_leaves_nothing check_purge_leaves_nothing
guest_done
