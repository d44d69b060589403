#!/usr/bin/env bash
# build.sh [release] [asan] [win64] [i386] [i386-emulated] [win32]
# Configures and builds the named builds under build/ (or $KIT_BUILD_DIR). Every build puts its
# deliverables into dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KIT_JOBS:-$(nproc)}
for b in "$@"; do
  case $b in
    release) args=(-DKIT_FLAVOUR=native -DCMAKE_BUILD_TYPE=Release -DKIT_TESTS=OFF) ;;
    asan)    args=(-DKIT_FLAVOUR=native -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON) ;;
    win64)   args=(-DKIT_FLAVOUR=win64 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win64.cmake) ;;
    i386)    args=(-DKIT_FLAVOUR=i386 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake) ;;
    # The i386 build as the emulator can run it: its sanitized copies with UBSan only.
    i386-emulated) args=(-DKIT_FLAVOUR=i386 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
                         -DKIT_I386_SANITIZERS=undefined) ;;
    win32)   args=(-DKIT_FLAVOUR=win32 -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win32.cmake) ;;
    *) echo "build.sh: unknown build '$b'" >&2; exit 2 ;;
  esac
  echo "== build $b"
  cmake --no-warn-unused-cli -S . -B "${KIT_BUILD_DIR:-build}/$b" "${args[@]}" >/dev/null
  cmake --build "${KIT_BUILD_DIR:-build}/$b" -j "$jobs"
done
