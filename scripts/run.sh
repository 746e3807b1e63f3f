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
if build/lumora-batch convert --help >/dev/null 2>&1; then
  # The bundled samples as PNG files in out/ (replacing those of an earlier
  # run), without the confirmation question.
  mkdir -p out
  exec build/lumora-batch convert --yes --to png --overwrite --dest out samples/
fi
exec build/lumora-batch --help
