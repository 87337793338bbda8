#!/usr/bin/env bash
# two_sessions.sh - two sessions over one store file, every draw counted.
#
# Named objects are per session on Windows, and the store file is one per machine. Wine has
# one session, but two Wine prefixes have named objects apart as two sessions do: the store
# file of one is hard-linked into the other's system directory, and four drawers in each draw
# at once. Every draw must be counted: the store's lock must be one that both meet. The
# store's lock file beside it is hard-linked the same way, as it is one file on a machine.
#
# Usage: two_sessions.sh TEST_PROGRAM.exe WINE_RUN_SCRIPT [DRAWS_PER_DRAWER]
set -euo pipefail
program=$1
wine_run=$2
draws=${3:-2000}
drawers=4

# shellcheck source=two_prefixes.sh
source "$(dirname "$0")/two_prefixes.sh"
two_prefixes_work tuc-sessions

run_in() {  # run_in SESSION CHILD ARGS...
    local session=$1
    shift
    TUCMANAGER_WINE_PREFIX=$work/$session "$wine_run" "$program" --tuc-child "$@"
}

# The store's lock is a range of the lock file beside the store, which both must meet too.
one_store_for_both

gate=$work/gate
windows_gate="Z:${gate//\//\\}"
pids=()
for session in a b; do
    for _ in $(seq "$drawers"); do
        run_in "$session" session_draw "$windows_gate" "$draws" &
        pids+=($!)
    done
done
open_gate_and_wait "$gate" "a drawer failed" "${pids[@]}"

run_in a session_check $((2 * drawers * draws))
