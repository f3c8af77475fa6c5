#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole suite once, then the
# platform layer, the engine and the download code (the download library and the launcher's download
# worker) again under AddressSanitizer+UBSan and under ThreadSanitizer.
#   ./run-tests.sh            everything
#   ./run-tests.sh --quick    skip the sanitizer builds
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh

JOBS=$(nproc)
# Many tests mostly wait (servers paced to a few KiB/s, windows under Xvfb, stand-in tools): on a small
# machine twice as many tests as cores keep the processors busy.
TEST_JOBS=$(( JOBS < 4 ? JOBS * 2 : JOBS ))
GEN=()
command -v ninja >/dev/null && GEN=(-G Ninja)

configure_and_build() {   # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# ctest, failing also when a test skipped that must run here. Skips allowed: the cross-checks against the
# shared public files (suites named *CrossCheck), which skip where ../shared is absent; tests that need the
# superuser (suites named *AsRoot) where the tests do not run as root; and the tests whose full names match
# the ERE given with --allow (a sanitizer tree's). Every other test must run on a fresh clone, as root too:
# tests that need an ordinary user (suites named *AsUser) run their case as user 65534 when run as root.
# (Disabled tests are helpers that other tests run as child processes.)
stray_skips() {   # file of ctest output, ERE of further test names allowed to skip (may be empty)
  local allowed='[A-Za-z0-9_]+CrossCheck\..*'
  if [ "$(id -u)" -ne 0 ]; then allowed+='|[A-Za-z0-9_]+AsRoot\..*'; fi
  if [ -n "$2" ]; then allowed+="|$2"; fi
  sed -n '/^The following tests did not run:/,/^$/p' "$1" | grep -E '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' |
    grep -vE "^[[:space:]]+[0-9]+ - ($allowed) \(Skipped\)\$" || true
}
ctest_without_stray_skips() {   # [--allow ERE] ctest arguments...
  local out status stray allow=''
  if [ "${1:-}" = --allow ]; then allow=$2; shift 2; fi
  out=$(mktemp)
  set +e
  ctest "$@" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  set -e
  stray=$(stray_skips "$out" "$allow")
  rm -f "$out"
  if [ -n "$stray" ]; then
    echo "run-tests: tests skipped that must run everywhere:" >&2
    echo "$stray" >&2
    return 1
  fi
  return "$status"
}

configure_and_build build
ctest_without_stray_skips --test-dir build -j "$TEST_JOBS" --output-on-failure

if [ "${1:-}" != "--quick" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  # Tests bounded in address space skip under a sanitizer, whose shadow memory rules out such a bound.
  SANITIZER_SKIPS='LogFileCheck\.AnExportTheQuery(CannotHoldIsUnreadableToTheCheckToo|HoldsInTheLeastRoomIsReadableToTheCheckThere)|EventLogScan\.ALogTooLargeForTheMemoryLeftIsSaid'
  configure_and_build build-asan -DTOVREL_CORE_ONLY=ON -DTOVREL_SANITIZE=address
  # The labels of TOVREL_SANITIZED_LABELS (cmake/TovrelTesting.cmake): a sanitizer tree builds only their tests.
  ctest_without_stray_skips --allow "$SANITIZER_SKIPS" --test-dir build-asan -j "$TEST_JOBS" --output-on-failure -L 'platform|engine|download'
  configure_and_build build-tsan -DTOVREL_CORE_ONLY=ON -DTOVREL_SANITIZE=thread
  ctest_without_stray_skips --allow "$SANITIZER_SKIPS" --test-dir build-tsan -j "$TEST_JOBS" --output-on-failure -L 'platform|engine|download'
fi
