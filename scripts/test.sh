#!/usr/bin/env bash
# Builds everything and runs every test. Arguments go to cmake (e.g.
# -DCMAKE_BUILD_TYPE=Release); the build goes to build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "$@"
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
