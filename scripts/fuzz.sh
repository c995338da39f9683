#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, starting
# from a scratch copy of its seed corpus so fuzz/corpus/ stays as committed.
#   scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
# Harnesses: registers, commands, image. Build directory: $FUZZ_BUILD_DIR
# (build-fuzz). A crash leaves its input in $FUZZ_BUILD_DIR/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${1:-60}
shift || true
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  harnesses=(registers commands image)
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBLIX_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DTAMBLIX_BUILD_FUZZ=ON -DTAMBLIX_BUILD_TESTS=OFF -DTAMBLIX_BUILD_TOOLS=OFF >/dev/null
targets=()
for harness in "${harnesses[@]}"; do targets+=("fuzz_$harness"); done
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/artifacts"
status=0
for harness in "${harnesses[@]}"; do
  corpus="$scratch/$harness"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$harness"/* "$corpus"/
  log="$dir/fuzz_$harness.log"
  if "$dir/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=20 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$harness-" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$harness: passed, $runs runs in ${seconds} s"
  else
    echo "fuzz_$harness: FAILED (log: $log)"
    grep -v '^#' "$log" | tail -40
    status=1
  fi
done
exit "$status"
