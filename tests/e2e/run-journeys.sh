#!/usr/bin/env bash
# Runs the person's journeys (tests/e2e/journeys/*.test.mjs, or the files given) with the Node on
# PATH, in a network namespace of their own whose only interface is the loopback: nothing a
# journey starts reaches beyond 127.0.0.1. Each journey file starts its own desktop (desktop.mjs).
# Whatever is still running in the namespace when the journeys end is stopped.
#
#   VELLUMIO_BIN            the program (default build/vellumio)
#   VELLUMIO_E2E_ARTIFACTS  where failing journeys leave screenshots and logs
#                           (default build/e2e-artifacts)
#   extra arguments         passed to node --test (e.g. --test-name-pattern=keyring)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export VELLUMIO_BIN="${VELLUMIO_BIN:-$root/build/vellumio}"
export VELLUMIO_E2E_ARTIFACTS="${VELLUMIO_E2E_ARTIFACTS:-$root/build/e2e-artifacts}"

if [[ "${VELLUMIO_E2E_NETNS:-}" != "1" ]]; then
  if [[ $(id -u) -eq 0 ]]; then ns=(unshare --net); else ns=(unshare --map-root-user --net); fi
  if "${ns[@]}" true 2>/dev/null; then
    VELLUMIO_E2E_NETNS=1 exec "${ns[@]}" "$0" "$@"
  fi
  echo "[journeys] a network namespace cannot be made here (unshare refused); the journeys run" \
    "on the machine's own network" >&2
else
  ip link set lo up
fi

files=()
args=()
for a in "$@"; do
  if [[ "$a" == *.mjs ]]; then files+=("$a"); else args+=("$a"); fi
done
((${#files[@]})) || files=("$here"/journeys/*.test.mjs)

status=0
mkdir -p "$VELLUMIO_E2E_ARTIFACTS"
began="$(mktemp "$VELLUMIO_E2E_ARTIFACTS/.run-XXXXXX")"
node --test --test-concurrency=1 "${args[@]}" "${files[@]}" || status=$?

# A log is read from its end: each journey that failed in this run says again where its
# programs' screenshots and logs are, with the last lines of each program's log.
while IFS= read -r failure; do
  echo "==== $failure" >&2
  cat "$failure" >&2
done < <(find "$VELLUMIO_E2E_ARTIFACTS" -name failure.txt -newer "$began" 2>/dev/null | sort)
rm -f "$began"

if [[ "${VELLUMIO_E2E_NETNS:-}" == "1" ]]; then
  # Everything in this namespace was started by these journeys.
  own="$(readlink /proc/$$/ns/net)"
  for dir in /proc/[0-9]*; do
    pid="${dir#/proc/}"
    [[ "$pid" == "$$" ]] && continue
    [[ "$(readlink "$dir/ns/net" 2>/dev/null)" == "$own" ]] && kill -KILL "$pid" 2>/dev/null || true
  done
fi
exit "$status"
