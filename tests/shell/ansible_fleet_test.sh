#!/usr/bin/env bash
# The sample playbook contrib/ansible/mendrake-run.yml against a real installation, the machine
# itself as the one host: a run that succeeds, a trial run that mendrake-cli refuses, a folder
# where nothing can run although its history holds earlier runs, and the health survey alone. The installation's own run
# history, read with mendrake-cli beside the playbook rather than through it, must hold the two
# runs. Usage: ansible_fleet_test.sh INSTALLATION_DIR SOURCE_DIR (as root; the installation as
# scripts/demo makes it, with a current mendrake-cli copied in).
# Exits 77 (skipped) without ansible-playbook, without root or without mendrake-cli there.
set -uo pipefail
if [ $# -ne 2 ]; then
    echo "usage: ansible_fleet_test.sh INSTALLATION_DIR SOURCE_DIR"
    exit 2
fi
inst=$1
playbook=$2/contrib/ansible/mendrake-run.yml
command -v ansible-playbook >/dev/null || { echo "no ansible-playbook: skipped"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "mendrake-cli runs as root: skipped"; exit 77; }
[ -x "$inst/mendrake-cli" ] ||
    { echo "no mendrake-cli in $inst (scripts/demo makes an installation): skipped"; exit 77; }
[ -f "$playbook" ] || { echo "FAIL: no playbook at $playbook"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The plain output, whatever the user's own settings say: an empty configuration file shields
# the runs from an ansible.cfg in a home or in /etc.
: >"$scratch/ansible.cfg"
export ANSIBLE_CONFIG=$scratch/ansible.cfg ANSIBLE_NOCOLOR=1 ANSIBLE_HOST_KEY_CHECKING=False \
    ANSIBLE_LOCAL_TEMP=$scratch/tmp ANSIBLE_REMOTE_TEMP=$scratch/tmp ANSIBLE_STDOUT_CALLBACK=default
unset ANSIBLE_FORCE_COLOR
printf '[mendrake]\ndemo ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n' \
    >"$scratch/inventory.ini"

# The sample inventory beside the playbook parses and puts its local host in the playbook's group.
ansible-inventory -i "$2/contrib/ansible/inventory.example.ini" --list 2>"$scratch/inventory.err" |
    python3 -c 'import json, sys
inventory = json.load(sys.stdin)
hosts = inventory.get("mendrake", {}).get("hosts", [])
local = [h for h in hosts if inventory["_meta"]["hostvars"].get(h, {}).get("ansible_connection") == "local"]
sys.exit(0 if local else 1)' ||
    fail "inventory.example.ini has no host with ansible_connection=local in the group mendrake: $(cat "$scratch/inventory.err")"

history() { (cd "$inst" && ./mendrake-cli -History "$1" -Json); }
newest_before=$(history 1 | python3 -c 'import json, sys
text = sys.stdin.read().strip()
print(json.loads(text)["id"] if text else 0)') || { echo "FAIL: cannot read the history of $inst"; exit 1; }

# play NAME TASK FOLDER [ARGS...]: the playbook's output in NAME.out, its exit status in NAME.status.
play() {
    local name=$1 task=$2 folder=$3
    shift 3
    (cd "$scratch" && ansible-playbook -i inventory.ini "$playbook" -e "mendrake_task=$task" \
        -e "mendrake_dir=$folder" "$@") >"$scratch/$name.out" 2>&1
    echo $? >"$scratch/$name.status"
}

# expect NAME STATUS FAILED OUTCOME EXIT ERROR_LINE FAILURE: the playbook's exit status, the
# host's failed count in the recap, the summary's outcome, exit status and last ERROR line, and
# the failure message that follows the summary (none expected when empty).
expect() {
    local name=$1 status=$2 failed=$3 outcome=$4 exit=$5 error_line=$6 failure=$7
    local out=$scratch/$name.out summary_at fatal_at earlier=$failures
    [ "$(cat "$scratch/$name.status")" = "$status" ] ||
        fail "$name: ansible-playbook exited $(cat "$scratch/$name.status"), expected $status"
    grep -Eq "^demo +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=$failed " "$out" ||
        fail "$name: the recap does not show failed=$failed for demo"
    summary_at=$(grep -n -F "\"outcome: $outcome\"," "$out" | head -n 1 | cut -d: -f1)
    [ -n "$summary_at" ] || fail "$name: the summary does not show the outcome $outcome"
    grep -q -F "\"exit status: $exit\"," "$out" ||
        fail "$name: the summary does not show the exit status $exit"
    grep -q -F "\"last ERROR line: $error_line" "$out" ||
        fail "$name: the summary's last ERROR line does not begin with [$error_line]"
    fatal_at=$(grep -n '^fatal: \[demo\]' "$out" | head -n 1 | cut -d: -f1)
    if [ -z "$failure" ]; then
        [ -z "$fatal_at" ] || fail "$name: the host failed"
    elif [ -z "$fatal_at" ]; then
        fail "$name: the host did not fail"
    else
        sed -n "${fatal_at}p" "$out" | grep -q -F "$failure" ||
            fail "$name: the failure does not say [$failure]"
        [[ -n $summary_at && $summary_at -lt $fatal_at ]] ||
            fail "$name: no summary before the failure"
    fi
    [ "$failures" -eq "$earlier" ] || { echo "--- output of $name:"; cat "$out"; }
}

play vacuum DBVacuumAnalyze "$inst" -e "mendrake_collect_dir=$scratch/collect"
expect vacuum 0 0 success 0 - ""
play trial '!DBVacuumAnalyze' "$inst"
expect trial 2 1 refused 1 '[[[ ERROR Task \"DBVacuumAnalyze\" sends VACUUM ANALYZE' \
    '!DBVacuumAnalyze failed on demo (refused): Task \"DBVacuumAnalyze\" sends VACUUM ANALYZE'

# Without the suite beside it mendrake-cli refuses to start (exit status 2) and records nothing:
# the newest entry of the history copied beside it is an older run, not this one.
mkdir "$scratch/bare"
cp "$inst/mendrake-cli" "$inst/MendrakeHistory.sqlite" "$scratch/bare/"
play bare DBVacuumAnalyze "$scratch/bare"
expect bare 2 1 "nothing ran" 2 - \
    'DBVacuumAnalyze did not run on demo (nothing ran): Application must be run on system where Skyfold Server is installed!'

# --check: the dry run of mendrake-cli -Check on the host, its verdict in the summary; nothing
# ran, so the history below still ends with the two runs above.
play check DBVacuumAnalyze "$inst" --check
[ "$(cat "$scratch/check.status")" = 0 ] ||
    fail "check: ansible-playbook --check exited $(cat "$scratch/check.status"), expected 0"
grep -q -F '"task: DBVacuumAnalyze (checked, not run)",' "$scratch/check.out" ||
    fail "check: the summary does not say the task was checked"
grep -Eq '"check: (nothing in the way|warnings only)",' "$scratch/check.out" ||
    fail "check: the summary does not give the checks' verdict"
grep -q -F '"findings: [' "$scratch/check.out" ||
    fail "check: the summary does not show what -Check printed"
grep -Eq "^demo +: ok=[0-9]+ +changed=0 +unreachable=0 +failed=0 " "$scratch/check.out" ||
    fail "check: the recap does not show changed=0 failed=0 for demo"

# --tags health: the read-only survey alone on the host (no task runs, so the history below
# still ends with the two runs above), its JSON lines collected on the controller. The lines
# name the tasks whose figures the installation's run history now keeps, read with sqlite3.
(cd "$scratch" && ansible-playbook -i inventory.ini "$playbook" --tags health \
    -e "mendrake_dir=$inst" -e "mendrake_collect_dir=$scratch/health") >"$scratch/health.out" 2>&1
health_status=$?
health_failures=$failures
[ "$health_status" = 0 ] || fail "health: ansible-playbook --tags health exited $health_status, expected 0"
grep -Eq "^demo +: ok=[0-9]+ +changed=[0-9]+ +unreachable=0 +failed=0 " "$scratch/health.out" ||
    fail "health: the recap does not show failed=0 for demo"
grep -Eq '"recommended: .+",' "$scratch/health.out" ||
    fail "health: the summary does not say what the survey recommends"
if grep -q -F 'TASK [Run the task]' "$scratch/health.out"; then
    fail "health: a task ran with --tags health"
fi
sqlite3 -readonly "$inst/MendrakeHistory.sqlite" "SELECT task FROM last_health_survey" \
    >"$scratch/health.kept" 2>&1 || fail "health: the history keeps no survey: $(cat "$scratch/health.kept")"
python3 - "$scratch/health/demo.health.jsonl" "$scratch/health.kept" <<'EOF' || failures=$((failures + 1))
import json, pathlib, sys
try:
    lines = [json.loads(line) for line in pathlib.Path(sys.argv[1]).read_text().splitlines()]
except (OSError, ValueError) as error:
    print("FAIL: health: the collected survey:", error)
    sys.exit(1)
tasks = sorted(line["task"] for line in lines if "task" in line)
kept = sorted(pathlib.Path(sys.argv[2]).read_text().split())
problems = []
if not tasks:
    problems.append("the collected survey names no task")
if tasks != kept:
    problems.append(f"the collected survey names {tasks}, the history keeps {kept}")
if not lines or "queries" not in lines[-1]:
    problems.append("the collected survey does not end with the survey's own line")
for problem in problems:
    print("FAIL: health:", problem)
sys.exit(1 if problems else 0)
EOF
[ "$failures" -eq "$health_failures" ] || { echo "--- output of health:"; cat "$scratch/health.out"; }

# The installation's history, read beside the playbook: the two newest entries are the runs
# above, in order, and the collected entry of the first is the one the history holds.
history 2 >"$scratch/history" || fail "mendrake-cli -History 2 -Json failed"
python3 - "$newest_before" "$scratch/history" "$scratch/collect" <<'EOF' || failures=$((failures + 1))
import json, pathlib, sys

newest_before = int(sys.argv[1])
# -History lists the newest first; the checks below read the runs in the order they were made.
entries = [json.loads(line) for line in pathlib.Path(sys.argv[2]).read_text().splitlines()][::-1]
collect = pathlib.Path(sys.argv[3])
problems = []
expected = [("DBVacuumAnalyze", False, "success", 0), ("DBVacuumAnalyze", True, "refused", 1)]
if len(entries) != 2:
    problems.append(f"-History 2 gave {len(entries)} entries")
else:
    for entry, (task, trial, outcome, status) in zip(entries, expected):
        seen = (entry["task"], entry["trial"], entry["outcome"], entry["exit_status"])
        if seen != (task, trial, outcome, status):
            problems.append(f"history entry {entry['id']} is {seen}, expected {(task, trial, outcome, status)}")
    if not newest_before < entries[0]["id"] < entries[1]["id"]:
        problems.append(f"the entries {entries[0]['id']}, {entries[1]['id']} are not the two runs "
                        f"after entry {newest_before}")
    try:
        collected = json.loads((collect / "demo.history.json").read_text())
        lines = [json.loads(line) for line in (collect / "demo.lines.jsonl").read_text().splitlines()]
    except (OSError, ValueError) as error:
        problems.append(f"the collected files of the first run: {error}")
    else:
        if collected != entries[0]:
            problems.append(f"the collected history entry is {collected}, not {entries[0]}")
        texts = [line["text"] for line in lines]
        if texts[:1] != ["[BEGIN]"] or texts[-1:] != ["[END]"]:
            problems.append(f"the collected lines do not run from [BEGIN] to [END]: {texts}")
        if [line["sql"] for line in lines if "sql" in line] != ["VACUUM ANALYZE"]:
            problems.append("the collected lines do not end the one statement VACUUM ANALYZE")
for problem in problems:
    print("FAIL:", problem)
sys.exit(1 if problems else 0)
EOF

[ "$failures" -eq 0 ] || { echo "--- history:"; cat "$scratch/history"; exit 1; }
echo "ok: the playbook ran, refused and reported as the installation's history says"
