#!/usr/bin/env bash
# The front-end's generated files, from the catalogue tool:
#   frontend/src/gen/types.ts     the named types (`vellumio-catalogue typescript-types`)
#   frontend/src/gen/commands.ts  the typed command object (`vellumio-catalogue typescript`)
#
#   gen_frontend.sh <vellumio-catalogue> <checkout>                 writes both into the checkout
#   gen_frontend.sh <vellumio-catalogue> <checkout> --check <dir>   writes both into <dir> and
#       fails, with a unified diff, when either differs from the checkout's committed copy
set -euo pipefail
tool="$1"
root="$2"
gen="$root/frontend/src/gen"

if [[ "${3:-}" == "--check" ]]; then
  out="$4"
  mkdir -p "$out"
  "$tool" typescript-types >"$out/types.ts"
  "$tool" typescript >"$out/commands.ts"
  status=0
  for f in types.ts commands.ts; do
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
mv "$gen/types.ts.tmp" "$gen/types.ts"
mv "$gen/commands.ts.tmp" "$gen/commands.ts"
echo "[dev] wrote frontend/src/gen/types.ts and frontend/src/gen/commands.ts"
