#!/usr/bin/env bash
# Builds and runs the tests under the sanitizers.
#   scripts/sanitize.sh asan   every test, with AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/sanitize.sh tsan   the trace-queue tests (producer and consumer threads), with ThreadSanitizer
#   scripts/sanitize.sh        both
# Build directories: $ASAN_BUILD_DIR (build-asan) and $TSAN_BUILD_DIR (build-tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=$(nproc)

configure() {
  local dir=$1 flags=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLIX_WERROR=ON \
    -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags" "$@" >/dev/null
}

run_asan() {
  local dir=${ASAN_BUILD_DIR:-build-asan}
  configure "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake --build "$dir" -j"$jobs"
  # Any report ends the test with a failure; leaks count as faults too.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_tsan() {
  local dir=${TSAN_BUILD_DIR:-build-tsan}
  local targets=(test_trace test_reliability_trace)
  configure "$dir" "-fsanitize=thread" -DTAMBLIX_BUILD_TOOLS=OFF
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
  local status=0 target
  for target in "${targets[@]}"; do
    echo "tsan: $target"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$dir/tests/$target" --gtest_brief=1 || status=1
  done
  return "$status"
}

case ${1:-all} in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan && run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
