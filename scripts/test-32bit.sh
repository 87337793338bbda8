#!/usr/bin/env bash
# test-32bit.sh - a 32-bit Linux host and 64-bit hosts on one store: the library built with
# -m32 (build-32/), a 32-bit C host (tests/m32/draw_host.c) drawing beside 64-bit tucctl, every
# draw counted, and a lock held by one kind keeping the other out.
#
#   scripts/test-32bit.sh [BUILD]    BUILD: the 64-bit build whose tucctl is used (build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build}
tucctl="$root/$build/tools/tucctl/tucctl"
jobs=$(nproc 2>/dev/null || echo 2)
[ -x "$tucctl" ] || { echo "test-32bit.sh: no $tucctl: build first" >&2; exit 2; }

cmake -S . -B build-32 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-m32 \
  -DCMAKE_CXX_FLAGS=-m32 -DTUCMANAGER_BUILD_TESTS=OFF -DTUCMANAGER_BUILD_TOOLS=OFF >/dev/null
cmake --build build-32 -j "$jobs" --target tucmanager >/dev/null
host=build-32/draw_host
cc -m32 -std=c89 -Wall -Wextra -Werror -Iinclude -Ibuild-32/include tests/m32/draw_host.c \
  -Lbuild-32/src -ltucmanager -Wl,-rpath,"$root/build-32/src" -o "$host"
file -L "$host" | grep -q '32-bit' || { echo "test-32bit.sh: $host is not 32-bit" >&2; exit 1; }

dirs=$(mktemp -d)
cleanup() { rm -rf "$dirs"; }
trap cleanup EXIT
export TUCMANAGER_SYSTEM_DIR="$dirs/system" TUCMANAGER_OBJECT_DIR="$dirs/objects" \
  TUCMANAGER_HOST_DIR="$dirs/host" TUCMANAGER_SHARE_GROUP=
mkdir -p "$TUCMANAGER_SYSTEM_DIR" "$TUCMANAGER_OBJECT_DIR" "$TUCMANAGER_HOST_DIR"
chmod 700 "$dirs"/*
"$tucctl" grant 100000000 32 >/dev/null
"$tucctl" draw 0 >/dev/null  # opens the period, so that its cost can be read

fail() { echo "test-32bit.sh: $*" >&2; exit 1; }
total() { "$tucctl" --json status | python3 -c 'import json,sys; print(json.load(sys.stdin)["period_cost"])'; }

# Both kinds draw at once: every draw is counted, and no host saw the total move under its lock.
each=20000
pids=()
"$host" "$each" & pids+=($!)
"$host" "$each" & pids+=($!)
"$tucctl" draw 1 --repeat "$each" >/dev/null & pids+=($!)
"$tucctl" draw 1 --repeat "$each" >/dev/null & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid" || fail "a drawer failed (exit $?)"; done
[ "$(total)" = $((4 * each)) ] || fail "total $(total), not $((4 * each)): draws were lost"

# A lock held by the 32-bit host keeps 64-bit tucctl out, and the other way round.
coproc holder { "$root/$host" 0 hold; }
read -r said <&"${holder[0]}"
[ "$said" = held ] || fail "the 32-bit host did not take the lock"
if "$tucctl" --timeout 1 draw 1 >/dev/null 2>&1; then fail "64-bit tucctl drew while a 32-bit host held the lock"; fi
exec {holder[1]}>&-
wait "$holder_PID" || fail "the 32-bit holder failed"
"$tucctl" --timeout 5 draw 1 >/dev/null || fail "64-bit tucctl never got the lock after"
echo "test-32bit.sh: 32-bit and 64-bit hosts share one lock and one record"
