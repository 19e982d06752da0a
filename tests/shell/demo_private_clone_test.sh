#!/usr/bin/env bash
# scripts/demo from a clone inside a folder that only root may enter, as a root user's first
# clone in /root is: one task run, then the demo removed again. The folder keeps its mode; the
# parts the postgres user must reach live where it reaches them. Slow: it builds the clone.
# Usage: demo_private_clone_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "needs root, as scripts/demo does (it runs the servers as the postgres user)"
    exit 77
fi

private=$(mktemp -d /tmp/mendrake-private.XXXXXX)
chmod 700 "$private"
clone="$private/clone"
inst=""
cleanup() {
    [ -x "$clone/scripts/demo" ] && "$clone/scripts/demo" --remove >/dev/null 2>&1
    rm -rf -- "$private"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The clone: the sources as they are, without build folders or an installation of their own.
mkdir "$clone"
tar -C "$source_dir" --exclude=./.git --exclude='./build*' --exclude='./demo-install*' \
    --exclude=./.cache -cf - . | tar -C "$clone" -xf - || { echo "cannot copy the sources"; exit 1; }

# The clone's build comes from the compiler cache that the build of the tests filled, although
# the clone lives in another folder: what each compilation did is logged beside the clone.
cache_log="$private/ccache-stats.log"
CCACHE_STATSLOG=$cache_log "$clone/scripts/demo" DBVacuumAnalyze >"$private/out" 2>"$private/err"
status=$?
if [ "$status" -ne 0 ]; then
    fail "scripts/demo DBVacuumAnalyze exited $status"
    tail -n 30 "$private/err"
fi
if command -v ccache >/dev/null && [ -s "$cache_log" ]; then
    cache_stats=$(CCACHE_STATSLOG=$cache_log ccache --show-log-stats -v | sed '/^Successful/,$d')
    echo "the clone's build and the compiler cache:"
    printf '%s\n' "$cache_stats"
    hits=$(sed -n 's/^ *Hits: *\([0-9]*\) .*/\1/p' <<<"$cache_stats" | head -n 1)
    misses=$(sed -n 's/^ *Misses: *\([0-9]*\) .*/\1/p' <<<"$cache_stats" | head -n 1)
    # The clone compiles only the two programs, and everything of theirs was compiled by the
    # build that runs this test: a handful of misses at most (the resources, whose bytes the
    # assembler takes from the clone's own files, are never cached).
    if [ -n "$hits" ] && [ -n "$misses" ] && [ "$misses" -gt $((hits / 10 + 2)) ]; then
        fail "the clone's build missed the compiler cache $misses times for $hits hits"
    fi
fi
grep -q '\] \[DBVacuumAnalyze - END\]$' "$private/out" || fail "the task did not end"
grep -q '\] \[END\]$' "$private/out" || fail "the run did not end"
! grep -q 'ERROR' "$private/out" || fail "the run logged an error"

inst=$("$clone/scripts/demo" --where | sed -n 's/^installation: //p')
case "$inst" in
    /var/lib/mendrake-demo/?*) ;;
    *) fail "the installation is at [$inst], not under /var/lib/mendrake-demo/" ;;
esac
[ -L "$clone/demo-install" ] && [ "$clone/demo-install" -ef "$inst" ] ||
    fail "demo-install in the clone does not lead to $inst"
[ "$(stat -c '%a %U' "$private")" = "700 root" ] ||
    fail "the private folder is now $(stat -c '%a %U' "$private")"

# The documented layout: the programs, the settings and Logs side by side, a real Logs folder
# that the database server's account may write its dumps into, and the cluster that
# TkDBSrvr.ini names.
for f in mendrake-cli Skyfold.exe TkDBSrvr.ini Mendrake.ini Logs/bugreport_2.txt; do
    [ -f "$inst/$f" ] || fail "$f is missing in the installation"
done
[ -d "$inst/Logs" ] && [ ! -L "$inst/Logs" ] || fail "Logs is not a folder of its own"
runuser -u postgres -- test -w "$inst/Logs" || fail "the postgres user cannot write to Logs"
data=$(sed -n 's/^Database Cluster Path=//p' "$inst/TkDBSrvr.ini")
[ -f "${data%/}/PG_VERSION" ] || fail "TkDBSrvr.ini names [$data], which holds no cluster"
pid=$(head -n 1 "${data%/}/postmaster.pid" 2>/dev/null)
[ -n "$pid" ] || fail "the demo's database server is not running"

# What the run left for later: its entry in the run history beside the program, and the metrics
# file that the demo's Mendrake.ini asks for, in the text format Prometheus reads.
(cd "$inst" && ./mendrake-cli -History 1 -Json) |
    grep -q '"task":"DBVacuumAnalyze",.*"outcome":"success"' ||
    fail "the run is not in the run history"
metrics="$inst/metrics/mendrake.prom"
grep -qx 'mendrake_task_last_run_outcome{task="DBVacuumAnalyze",outcome="success"} 1' "$metrics" ||
    fail "$metrics does not show the run's success"
promtool check metrics <"$metrics" || fail "promtool refuses $metrics"

# The fleet sample, run by Ansible over the local connection against this installation.
bash "$source_dir/tests/shell/ansible_fleet_test.sh" "$inst" "$clone"
case $? in
    0) ;;
    77) fail "ansible-playbook is missing (scripts/setup installs it)" ;;
    *) fail "the Ansible sample did not behave on the demo installation" ;;
esac

"$clone/scripts/demo" --remove >/dev/null 2>&1 || fail "scripts/demo --remove failed"
[ ! -e "$inst" ] || fail "$inst is still there after --remove"
[ ! -L "$clone/demo-install" ] || fail "the link in the clone is still there after --remove"
# pg_ctl returns once the server removed its pid file; the process itself ends a moment later
# and may wait as a zombie for its reaper.
server_alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) && [ -n "$state" ] && [[ $state != Z* ]]
}
if [ -n "$pid" ]; then
    for _ in $(seq 1 100); do
        server_alive "$pid" || break
        sleep 0.1
    done
    ! server_alive "$pid" || fail "the database server still runs"
fi

[ "$failures" -eq 0 ] && echo "the demo runs from a private folder"
exit $((failures > 0))
