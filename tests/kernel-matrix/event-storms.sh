#!/bin/sh
# Guest part of the end-to-end benchmark: the real agent under each kind of load
# at rates a software-emulated machine can make; lines are marked for the host log.
# The guest has neither auditd nor bpftrace to compare with.
for load in "exec 2 10 20 50" "open 2 100 300 1000" "connect 2 100 300 1000"; do
  # shellcheck disable=SC2086 # the kind and its rates are separate arguments
  /opt/bench_agent_event_storm --without auditd --without bpftrace $load 2>&1 | while read -r line; do echo "BENCH $line"; done
done
