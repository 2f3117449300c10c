# Sourced by guest_checks.sh: running and reporting checks, users, waiting.

passed=0
failed=0
work=/root/checks
mkdir -p "$work"

# run_check <name> <function>: the function runs in a subshell; die ends it as failed.
run_check() {
    local name=$1 begun
    echo "CHECK $name"
    begun=$(date +%s)
    if ( set -e; "$2" ) >"$work/$name.out" 2>&1; then
        passed=$((passed + 1))
        echo "PASS $name ($(($(date +%s) - begun))s)"
        sed -n 's/^NOTE /  /p' "$work/$name.out"
        return 0
    fi
    failed=$((failed + 1))
    echo "FAIL $name ($(($(date +%s) - begun))s)"
    tail -n 30 "$work/$name.out" | sed 's/^/  /'
    return 1
}

# The report is out: power off at once (the root is a throw-away snapshot).
guest_done() {
    echo "GUEST_DONE $passed $failed"
    sync
    echo o >/proc/sysrq-trigger
}

die() { echo "$*"; exit 1; }
# note <text>: a line the host prints under the check's result.
note() { echo "NOTE $*"; }

# wait_until <seconds> <command...>: true once the command succeeds.
wait_until() {
    local end=$(($(date +%s) + $1))
    shift
    while ! "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.2
    done
}

# as <user> <command...>: a fresh login's credentials (all the user's groups), as su gives them.
as() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- "$@"
}

ensure_user() { id "$1" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$1"; }

main_pid() { systemctl show --property=MainPID --value "$1"; }

# has_line_with <file> <text...>: a line of the file holds every text.
has_line_with() {
    local file=$1
    shift
    awk 'BEGIN { for (i = 2; i <= ARGC - 1; i++) want[i] = ARGV[i]; ARGC = 2 }
        { hit = 1; for (i in want) if (index($0, want[i]) == 0) hit = 0; if (hit) { found = 1; exit } }
        END { exit !found }' "$file" "$@"
}

# quietly <log name> <command...>: its output goes to a file, shown only when it fails.
quietly() {
    local log=$work/$1.log
    shift
    "$@" >"$log" 2>&1 || { tail -n 20 "$log"; return 1; }
}
