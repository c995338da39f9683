#!/usr/bin/env bash
# Builds everything and runs the scsi-disc tour on a small temporary image.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
"${BUILD_DIR:-build}/scsi-disc" demo "$@"
