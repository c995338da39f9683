#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/ or $BUILD_DIR) and runs each
# five times, reporting medians and whether every goal was met. Arguments go
# to every benchmark program (e.g. --benchmark_filter=Read10).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBLIX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target bench_bus bench_disc bench_memory bench_image_lifecycle bench_capture bench_detach bench_image_tools
status=0
for program in bench_bus bench_disc bench_memory bench_image_lifecycle bench_capture bench_detach bench_image_tools; do
  "$BUILD_DIR/bench/$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    "$@" || status=1
done
exit "$status"
