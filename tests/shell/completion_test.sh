#!/usr/bin/env bash
# The bash completion of contrib/: task names and switches offered as the program names them.
# Usage: completion_test.sh SOURCE_DIR MENDRAKE_CLI
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
# Completed as typed in an installation folder, as support engineers run it.
cp "$2" "$scratch/mendrake-cli"
cd "$scratch"
. "$source_dir/contrib/bash-completion/mendrake-cli"

failures=0
complete_word() {  # COMMAND WORD...: what Tab offers for the last word, one a line
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _mendrake_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

[ "$(complete -p mendrake-cli)" = "complete -F _mendrake_cli mendrake-cli" ] || {
    echo "FAIL: the completion is not registered for mendrake-cli"
    failures=$((failures + 1))
}

# typed | offered, blank-separated in sorted order (task names from the README's examples and
# the program's documented switches)
cases=(
    "DBVacuumA|DBVacuumAnalyze"
    "dbvacuuma|DBVacuumAnalyze"
    "DBVacuum|DBVacuum DBVacuumAnalyze DBVacuumFull"
    "!DisableDBP|!DisableDBPurge"
    "'!DisableDBP|!DisableDBPurge"
    "NoSuchTask|"
    "-SQLMon|-SQLMonitor -SQLMonitorFull"
    "-skipch|-SkipCheckServiceStatus"
    "/DBEnable|/DBEnable_sslcrl /DBEnable_sslrootcert"
    "--v|--version"
    "-Li|-List"
    "-locktim|-LockTimeout="
    "/LockT|/LockTimeout="
    # any part of a task name, any letter case, as the window's box offers it
    "vacu|DBVacuum DBVacuumAnalyze DBVacuumFull"
    "VACUUMF|DBVacuumFull"
    "!vacuumf|!DBVacuumFull"
    # "--Name" is "-Name"; a spelling of its own ("--version") is offered once
    "--SkipCh|--SkipCheckServiceStatus"
    "--NoPre|--NoPreflight"
)
for c in "${cases[@]}"; do
    typed=${c%%|*}
    expected=${c#*|}
    got=$(complete_word ./mendrake-cli DBVacuum "$typed" | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $typed: offered [$got], expected [$expected]"
        failures=$((failures + 1))
    fi
done

# After -Plan, a task name as anywhere else.
got=$(complete_word ./mendrake-cli -Plan DBVacuumF | paste -sd ' ')
if [ "$got" != DBVacuumFull ]; then
    echo "FAIL: a task name after -Plan: offered [$got]"
    failures=$((failures + 1))
fi
got=$(complete_word ./mendrake-cli -Pl | paste -sd ' ')
if [ "$got" != -Plan ]; then
    echo "FAIL: -Pl: offered [$got]"
    failures=$((failures + 1))
fi

# What each switch takes: a task name after -Plan and -Check, nothing after a switch that takes
# a word, a number or a value of its own, and nothing after -History.
while IFS='|' read -r words expected; do
    read -ra typed <<<"$words"
    got=$(complete_word ./mendrake-cli "${typed[@]}" | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: ${typed[*]}: offered [$got], expected [$expected]"
        failures=$((failures + 1))
    fi
done <<'CASES'
-Check vacuuma|DBVacuumAnalyze
-Plan FULL|DBVacuumFull
-List vacuu|
-History vacuu|
-LockTimeout=5 vacuumf|DBVacuumFull
-SkipCheckServiceStatus vacuumf|DBVacuumFull
CASES

# The program named without a path is the one on PATH.
got=$(PATH="$scratch:$PATH" complete_word mendrake-cli DBVacuumA | paste -sd ' ')
if [ "$got" != DBVacuumAnalyze ]; then
    echo "FAIL: with the program on PATH: offered [$got]"
    failures=$((failures + 1))
fi
got=$(PATH=/usr/bin:/bin complete_word mendrake-cli DBVacuumA | paste -sd ' ')
if [ -n "$got" ]; then
    echo "FAIL: without a program to ask: offered [$got]"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all completion cases pass"
exit $((failures > 0))
