# Shared set-up of the benchmark scripts, sourced from the repository root:
# sets $tool (lumora-batch, built when missing) and $magick (the real
# ImageMagick convert binary, not a wrapper script in front of it).
# Environment: LUMORA_BATCH, MAGICK.

tool="${LUMORA_BATCH:-build/lumora-batch}"
if [ ! -x "$tool" ]; then
  scripts/build.sh build -DLUMORA_BUILD_UI=OFF >/dev/null
  tool=build/lumora-batch
fi
magick="${MAGICK:-}"
if [ -z "$magick" ]; then
  for c in /usr/bin/convert-im6.q16 /usr/bin/convert /usr/bin/magick "$(command -v convert || true)"; do
    if [ -n "$c" ] && [ -x "$c" ]; then magick="$c"; break; fi
  done
fi
if [ -z "$magick" ]; then
  echo "ImageMagick's convert is needed (apt-get install imagemagick)" >&2
  exit 1
fi
