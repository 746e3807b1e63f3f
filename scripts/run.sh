#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the window when a
# display is set, the batch tool on the bundled sample images otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/lumora ]; then
  exec build/lumora "$@"
fi
if build/lumora-batch --help | grep -q "^  convert"; then
  out="${TMPDIR:-/tmp}/lumora-samples"
  mkdir -p "$out"
  exec build/lumora-batch convert --format png --dest "$out" samples/*
fi
exec build/lumora-batch --help
