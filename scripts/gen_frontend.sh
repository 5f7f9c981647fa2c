#!/usr/bin/env bash
# The front-end's generated files, from the catalogue tool:
#   frontend/src/gen/types.ts     the named types (`vellumio-catalogue typescript-types`)
#   frontend/src/gen/commands.ts  the typed command object (`vellumio-catalogue typescript`)
#   frontend/src/gen/events.ts    the events' payloads by name (`... typescript-events`)
#   frontend/src/gen/plugins.ts   the typed plugin object (`... typescript-plugins`)
#
#   gen_frontend.sh <vellumio-catalogue> <checkout>                 writes them into the checkout
#   gen_frontend.sh <vellumio-catalogue> <checkout> --check <dir>   writes them into <dir> and
#       fails, with a unified diff, when any differs from the checkout's committed copy
set -euo pipefail
tool="$1"
root="$2"
gen="$root/frontend/src/gen"

if [[ "${3:-}" == "--check" ]]; then
  out="$4"
  mkdir -p "$out"
  "$tool" typescript-types >"$out/types.ts"
  "$tool" typescript >"$out/commands.ts"
  "$tool" typescript-events >"$out/events.ts"
  "$tool" typescript-plugins >"$out/plugins.ts"
  status=0
  for f in types.ts commands.ts events.ts plugins.ts; do
    if ! diff -u --label "committed frontend/src/gen/$f" --label "generated $f" \
      "$gen/$f" "$out/$f"; then
      status=1
    fi
  done
  if ((status)); then
    echo "frontend/src/gen is out of date with the back end's types: run ./dev gen and commit" >&2
  fi
  exit "$status"
fi

mkdir -p "$gen"
# Through temporary siblings, so that a failing tool leaves the committed files as they were.
"$tool" typescript-types >"$gen/types.ts.tmp"
"$tool" typescript >"$gen/commands.ts.tmp"
"$tool" typescript-events >"$gen/events.ts.tmp"
"$tool" typescript-plugins >"$gen/plugins.ts.tmp"
for f in types.ts commands.ts events.ts plugins.ts; do
  mv "$gen/$f.tmp" "$gen/$f"
done
echo "[dev] wrote frontend/src/gen/types.ts, commands.ts, events.ts and plugins.ts"
