#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. With --sanitize the
# build goes to build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
dir=build
# Warnings fail the build here (and so in CI).
opts=(-DLUMORA_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  opts+=(-DLUMORA_SANITIZE=ON -DLUMORA_BUILD_BENCH=OFF -DLUMORA_BUILD_UI=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
scripts/build.sh "$dir" "${opts[@]}"
export ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 900
