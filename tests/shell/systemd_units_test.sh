#!/usr/bin/env bash
# The sample systemd units in contrib/systemd are valid units: systemd-analyze verify reads them
# offline (no running systemd needed). The installation's paths are placeholders, so the copies
# checked here point at programs that exist. Usage: systemd_units_test.sh SOURCE_DIR
# Exits 77 (skipped) where systemd-analyze is not installed.
set -uo pipefail
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cp "$1"/contrib/systemd/mendrake-vacuum.service "$1"/contrib/systemd/mendrake-vacuum.timer "$scratch"/
sed -i 's|^ExecStart=/srv/skyfold/mendrake-cli |ExecStart=/bin/true |; s|^WorkingDirectory=/srv/skyfold$|WorkingDirectory=/|' \
    "$scratch"/mendrake-vacuum.service
grep -q '^ExecStart=/bin/true DBVacuumAnalyze -Json$' "$scratch"/mendrake-vacuum.service ||
    { echo "FAIL: the sample service no longer runs mendrake-cli DBVacuumAnalyze -Json from /srv/skyfold"; exit 1; }
# An unknown or misspelt key is only a warning to systemd (the setting is ignored): fail on any.
cd "$scratch" || exit 1
report=$(systemd-analyze verify ./mendrake-vacuum.service ./mendrake-vacuum.timer 2>&1)
status=$?
[ -z "$report" ] || echo "$report"
[ "$status" -eq 0 ] && [ -z "$report" ]
