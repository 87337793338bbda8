# two_prefixes.sh - sourced by the two-session tests. Named objects are per session on Windows;
# Wine has one session, but two Wine prefixes keep their named objects apart as two sessions
# do. This gives them a work directory, removed with both prefixes' wine servers at exit, and a
# gate that lets every process started behind it go at once.

# two_prefixes_work NAME: makes the work directory and sets `work`; sessions are $work/a and
# $work/b.
two_prefixes_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap two_prefixes_cleanup EXIT
}

two_prefixes_cleanup() {
    local session
    for session in a b; do
        WINEPREFIX=$work/$session wineserver -k >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}

# one_store_for_both: makes the store in each session (child session_grant, through the
# caller's run_in SESSION CHILD ARGS...) and hard-links the first one's store file and the lock
# file beside it into the second's system directory: both are one per machine on Windows.
one_store_for_both() {
    local system=drive_c/windows/system32 name
    run_in a session_grant
    run_in b session_grant
    [[ -f $work/a/$system/wevtucinfo.dat ]] || {
        echo "no store file in the first session" >&2
        exit 1
    }
    for name in wevtucinfo.dat wevtucinfo.lock; do
        ln -f "$work/a/$system/$name" "$work/b/$system/$name"
    done
}

# open_gate_and_wait GATE FAILURE PID...: opens GATE once the processes are waiting at it,
# waits for each, and fails with FAILURE when any of them failed.
open_gate_and_wait() {
    local gate=$1 failure=$2 pid status=0
    shift 2
    sleep 2  # every process started and waiting at the gate
    touch "$gate"
    for pid in "$@"; do wait "$pid" || status=1; done
    [[ $status -eq 0 ]] || { echo "$failure" >&2; exit 1; }
}
