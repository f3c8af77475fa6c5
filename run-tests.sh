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

# ctest, failing also when a test skipped that is not a cross-check against the shared public files (suites
# named *CrossCheck, which skip where ../shared is absent): every other test must run on a fresh clone.
# (Disabled tests are helpers that other tests run as child processes.)
ctest_without_stray_skips() {   # ctest arguments...
  local out status stray
  out=$(mktemp)
  set +e
  ctest "$@" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  set -e
  stray=$(sed -n '/^The following tests did not run:/,/^$/p' "$out" | grep -E '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' |
          grep -vE '^[[:space:]]+[0-9]+ - [A-Za-z0-9_]+CrossCheck\.' || true)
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
  configure_and_build build-asan -DTOVREL_CORE_ONLY=ON -DTOVREL_SANITIZE=address
  # The labels of TOVREL_SANITIZED_LABELS (cmake/TovrelTesting.cmake): a sanitizer tree builds only their tests.
  ctest --test-dir build-asan -j "$TEST_JOBS" --output-on-failure -L 'platform|engine|download'
  configure_and_build build-tsan -DTOVREL_CORE_ONLY=ON -DTOVREL_SANITIZE=thread
  ctest --test-dir build-tsan -j "$TEST_JOBS" --output-on-failure -L 'platform|engine|download'
fi
