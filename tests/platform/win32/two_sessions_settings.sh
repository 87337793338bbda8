#!/usr/bin/env bash
# two_sessions_settings.sh - two sessions writing one settings file lose no update.
#
# Named objects are per session on Windows; a settings file beside a host is one file for
# every session. Two Wine prefixes have named objects apart as two sessions do, and both see
# one host directory through Wine's Z: drive. A writer in the first sets the account id, one
# in the second the area code, each many times at once: every write must land and read back,
# neither value may ever be missing, and the file must end with the last value of each.
#
# Usage: two_sessions_settings.sh TEST_PROGRAM.exe WINE_RUN_SCRIPT [WRITES_PER_WRITER]
set -euo pipefail
program=$1
wine_run=$2
writes=${3:-150}

# shellcheck source=two_prefixes.sh
source "$(dirname "$0")/two_prefixes.sh"
two_prefixes_work tuc-settings-sessions

mkdir "$work/host"
windows() { echo "Z:${1//\//\\}"; }
host=$(windows "$work/host")

run_in() {  # run_in SESSION CHILD ARGS...
    local session=$1
    shift
    TUCMANAGER_HOST_DIR=$host TUCMANAGER_WINE_PREFIX=$work/$session "$wine_run" "$program" \
        --tuc-child "$@"
}

run_in a session_settings_check
run_in b session_settings_check first first  # the second session sees the first one's file
gate=$work/gate
pids=()
run_in a session_settings_writer "$(windows "$gate")" id "$writes" &
pids+=($!)
run_in b session_settings_writer "$(windows "$gate")" areacode "$writes" &
pids+=($!)
open_gate_and_wait "$gate" "a writer lost or missed an update" "${pids[@]}"

run_in a session_settings_check "id-$((writes - 1))" "areacode-$((writes - 1))"
