#!/usr/bin/env bash
# demo.sh - builds everything into build-demo/ and shows tucctl at work on a store of its own
# under build-demo/demo: several processes draw against one grant at once, the totals come
# out exact, then a reset, a new grant, the settings file and the status string parser.
#
# On a fresh Debian machine, run as root, it first installs what is missing; otherwise it
# needs no root and touches nothing outside the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$root/build-demo
jobs=$(nproc 2>/dev/null || echo 2)

processes=${DEMO_PROCESSES:-8}  # drawing processes started at once
draws=${DEMO_DRAWS:-500}        # draws each, every one under the lock
cost=3
grant=100000

step() { printf '\n== %s\n' "$*"; }
# Prints the command as one would type it, then runs it.
show() {
  local line='$ tucctl' word
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./=:,+-]+$ ]]; then
      line+=" $word"
    else
      line+=" '$word'"  # the demonstration's words hold no single quote
    fi
  done
  echo "$line"
  "$tucctl" "$@"
}

step "set-up and build"
scripts/install-deps.sh build
echo "configuring $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# CMake's own progress, one line per step, so that a first build (half a minute) shows it moves.
echo "building with $jobs jobs"
cmake --build "$build" -j "$jobs" | sed -u 's/^/  /'
tucctl=$build/tools/tucctl/tucctl
echo "built $tucctl"

# A store, named objects and host directory of the demonstration's own, fresh every run.
demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/system" "$demo/host"
export TUCMANAGER_SYSTEM_DIR=$demo/system
export TUCMANAGER_OBJECT_DIR=$demo/objects
export TUCMANAGER_HOST_DIR=$demo/host
echo "store in $TUCMANAGER_SYSTEM_DIR, settings file and backup in $TUCMANAGER_HOST_DIR"

step "a grant and a strategy"
show grant "$grant" 1
show strategy "demo: $processes processes x $draws draws of $cost"

step "$processes processes draw against it at once, $draws times each"
printf '$ tucctl draw %s --repeat %s   # %s times, in the background\n' "$cost" "$draws" \
  "$processes"
pids=()
for _ in $(seq "$processes"); do
  "$tucctl" draw "$cost" --repeat "$draws" >/dev/null &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
[ "$failed" -eq 0 ] || { echo "demo: $failed drawing processes failed" >&2; exit 1; }
show status

json=$("$tucctl" status --json)
field() { sed -n "s/.*\"$1\":\\(-\\{0,1\\}[0-9]*\\).*/\\1/p" <<<"$json"; }
expected=$((processes * draws * cost))
if [ "$(field period_cost)" != "$expected" ] || [ "$(field remaining)" != $((grant - expected)) ]; then
  echo "demo: the totals are not exact: $json" >&2
  exit 1
fi
echo "exact: $processes x $draws x $cost = $expected drawn, $grant - $expected = $((grant - expected)) remaining"
show status --json

step "end the period, record a new grant"
show grant 50000 2 || echo "(refused while the period is open, as it should be: status $?)"
show reset
show status  # state reset: the grant and the remaining value stay
show grant 50000 2
show draw 10
show status

step "the settings file beside the host"
show account set id demo-operator
show account set areacode 0571
printf '$ printf demo-password | tucctl account set pwd   # read from standard input\n'
printf 'demo-password\n' | "$tucctl" account set pwd
show account show
show account get id
show backup

step "the record for a metrics collector"
show metrics

step "the status string parser"
show parse '1|500|7|3|sample item five'
show parse '2|service paused|0'
show parse '1|500'
show --json parse '1|500'

step "done"
echo "tucctl --help lists every command and exit status; the store stays in $demo"
