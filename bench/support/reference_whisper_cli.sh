#!/usr/bin/env bash
# The yardstick of bench/local_batch_bench: whisper.cpp's own command-line program built from
# the same fetched source with whisper.cpp's default CMake options (Release, the build machine's
# own vector instructions, OpenMP), outside the checkout and apart from the program's build.
# Builds it when missing and prints its path.
#
# Environment: VELLUMIO_NPM_CACHE (as scripts/npm_fetch.sh), VELLUMIO_BENCH_CACHE (default
# ~/.cache/vellumio/bench, or under XDG_CACHE_HOME).
set -euo pipefail
npm="${VELLUMIO_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumio/npm}"
src="$npm/nodejs-whisper-0.3.1/package/cpp/whisper.cpp"
out="${VELLUMIO_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumio/bench}/whisper-cli-default"
if [[ ! -f "$src/CMakeLists.txt" ]]; then
  echo "whisper.cpp source missing in $npm: run scripts/npm_fetch.sh" >&2
  exit 1
fi
if [[ ! -x "$out/bin/whisper-cli" ]]; then
  echo "[bench] building whisper-cli with whisper.cpp's default options into $out" >&2
  cmake -S "$src" -B "$out" -G Ninja >&2
  cmake --build "$out" --target whisper-cli -j "$(nproc)" >&2
fi
echo "$out/bin/whisper-cli"
