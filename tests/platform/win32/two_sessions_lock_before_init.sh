#!/usr/bin/env bash
# two_sessions_lock_before_init.sh - a lock that a worker thread takes before its process's
# first init guards the draws after init in every session.
#
# Two Wine prefixes over one hard-linked store file and lock file stand for two sessions, as
# in two_sessions.sh. In the first, a worker thread locks before any init of its process, the
# main thread inits, and the worker draws under that one lock: a process of the second session
# must not have the lock meanwhile (TryLock(300) gives 0), and while such processes of the
# first session draw and drawers of the second draw one at a time, no draw may be lost.
#
# Usage: two_sessions_lock_before_init.sh TEST_PROGRAM.exe WINE_RUN_SCRIPT [DRAWS_PER_DRAWER]
set -euo pipefail
program=$1
wine_run=$2
draws=${3:-200}
drawers=2

# shellcheck source=two_prefixes.sh
source "$(dirname "$0")/two_prefixes.sh"
two_prefixes_work tuc-lock-before-init

run_in() {  # run_in SESSION CHILD ARGS...
    local session=$1
    shift
    TUCMANAGER_WINE_PREFIX=$work/$session "$wine_run" "$program" --tuc-child "$@"
}
windows() { echo "Z:${1//\//\\}"; }

one_store_for_both

# While the worker holds the lock it took before init, the other session cannot have it.
touch "$work/go"
run_in a session_lock_before_init "$(windows "$work/go")" 1 \
    "$(windows "$work/held")" "$(windows "$work/tried")" &
holder=$!
while [[ ! -e $work/held ]]; do
    kill -0 "$holder" 2>/dev/null || { echo "the holder ended before init" >&2; exit 1; }
    sleep 0.1
done
status=0
run_in b try_lock_for 300 || status=$?
touch "$work/tried"
code=0
wait "$holder" || code=$?
[[ $code -eq 0 ]] || { echo "the holder failed ($code)" >&2; exit 1; }
case $status in
    1) ;;
    0) echo "the other session had the lock while the worker held it" >&2; exit 1 ;;
    *) echo "the other session's TryLock failed ($status)" >&2; exit 1 ;;
esac

# Draws under such locks in one session and one at a time in the other: none lost.
gate=$work/gate
pids=()
for _ in $(seq "$drawers"); do
    run_in a session_lock_before_init "$(windows "$gate")" "$draws" &
    pids+=($!)
    run_in b session_draw "$(windows "$gate")" "$((5 * draws))" &
    pids+=($!)
done
open_gate_and_wait "$gate" "a drawer failed or saw the total move under its lock" "${pids[@]}"

run_in a session_check $((1 + drawers * 6 * draws))
