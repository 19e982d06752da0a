#!/usr/bin/env bash
# The sample alerting rules in contrib/prometheus are valid for Prometheus, behave as their unit
# tests say (promtool replays the series written there), and ask for metrics that Mendrake writes.
# Usage: prometheus_rules_test.sh SOURCE_DIR. Exits 77 (skipped) where promtool is not installed.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: prometheus_rules_test.sh SOURCE_DIR"; exit 2; }
command -v promtool >/dev/null || { echo "no promtool: skipped"; exit 77; }
rules=$1/contrib/prometheus/mendrake-alerts.yml
writer=$1/history/run_metrics.cpp
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

promtool check rules "$rules" || fail "promtool check rules $rules"
promtool test rules "${rules%.yml}.test.yml" || fail "promtool test rules ${rules%.yml}.test.yml"
# A metric renamed in the program leaves a rule that never fires and a unit test that still
# passes on its own series.
names=$(grep -o 'mendrake_[a-z_]*' "$rules" | sort -u)
[ -n "$names" ] || fail "no mendrake metric in $rules"
for name in $names; do
    grep -q "\"$name\"" "$writer" || fail "$name is in the rules but $writer does not write it"
done
exit $((failures > 0))
