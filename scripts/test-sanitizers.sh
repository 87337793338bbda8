#!/usr/bin/env bash
# test-sanitizers.sh - builds the whole test suite twice and runs it: under AddressSanitizer
# with UndefinedBehaviorSanitizer (build-asan), then under ThreadSanitizer (build-tsan).
#
# Every process writes its sanitizer reports to a log directory of the build, child processes
# of the tests included, and any report fails the run even where the test itself passed (a
# child's report does not always reach its parent's verdict).
#
#   scripts/test-sanitizers.sh            both
#   scripts/test-sanitizers.sh asan       only one of them (asan or tsan)
#   TUCMANAGER_SOAK_SECONDS=20            length of the crash soak in these builds
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
kinds=("${@:-asan}")
[ $# -eq 0 ] && kinds=(asan tsan)
export TUCMANAGER_SOAK_SECONDS=${TUCMANAGER_SOAK_SECONDS:-20}

scripts/install-deps.sh build

run_kind() {
  local kind=$1 build="build-$1" flags
  case $kind in
    asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" ;;
    tsan) flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
    *) echo "unknown sanitizer build: $kind" >&2; return 2 ;;
  esac
  echo "== $kind: build" >&2
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null

  local logs="$root/$build/sanitizer-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  local status=0
  echo "== $kind: tests" >&2
  (
    cd "$build"
    case $kind in
      asan)
        export ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
        export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
        ctest --output-on-failure -j "$jobs"
        ;;
      tsan)
        export TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=1:second_deadlock_stack=1"
        # Older ThreadSanitizer runtimes cannot place their shadow memory when the kernel
        # randomises mappings over the full address space; run without that randomisation.
        if setarch "$(uname -m)" -R true 2>/dev/null; then
          setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs"
        else
          ctest --output-on-failure -j "$jobs"
        fi
        ;;
    esac
  ) || status=1
  if compgen -G "$logs/*" >/dev/null; then
    echo "== $kind: sanitizer reports:" >&2
    for report in "$logs"/*; do
      echo "---- $report" >&2
      cat "$report" >&2
    done
    status=1
  fi
  if [ $status -eq 0 ]; then echo "== $kind: passed, no reports" >&2; else echo "== $kind: FAILED" >&2; fi
  return $status
}

failed=0
for kind in "${kinds[@]}"; do
  run_kind "$kind" || failed=1
done
exit $failed
