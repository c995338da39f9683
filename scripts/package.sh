#!/usr/bin/env bash
# Builds in Release (build-release/, or $BUILD_DIR) and makes the Debian
# package with cpack: the files `cmake --install` puts in place, under /usr
# (configured for that prefix, so libraries go to Debian's multiarch folder),
# depending on the runtime libraries dpkg-shlibdeps finds the binaries link.
# The package lands in $BUILD_DIR/package/. Arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-release}
scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "$@"
out=$BUILD_DIR/package
rm -rf "$out"
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$out"
