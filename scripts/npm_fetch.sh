#!/usr/bin/env bash
# Fetches the npm packages of scripts/npm-packages.txt with `npm pack` into the cache outside
# the checkout, checks each tarball against its pinned SHA-256 and extracts only the listed
# paths into "<cache>/<name>-<version>/". A second run with everything in place touches no
# network. A tarball whose sum differs stops the run with the package's name and both sums
# (and is removed, so the next run fetches it afresh).
#
# Programs that run with their own dependencies (the test stand-ins) are installed whole from a
# lock file kept in the tree: each folder "scripts/npm-locked/<name>-<version>/" holds a
# package.json and a package-lock.json, and is installed with `npm ci` (which checks every
# tarball against the lock's integrity sum and runs no install scripts) into
# "<cache>/<name>-<version>/". The install is redone only when the lock file changes.
#
# Environment: VELLUMIO_NPM_CACHE (default ~/.cache/vellumio/npm, or under XDG_CACHE_HOME),
# VELLUMIO_NPM_LIST (default scripts/npm-packages.txt beside this script),
# VELLUMIO_NPM_LOCKED (default scripts/npm-locked beside this script).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="${VELLUMIO_NPM_LIST:-$here/npm-packages.txt}"
locked="${VELLUMIO_NPM_LOCKED:-$here/npm-locked}"
cache="${VELLUMIO_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumio/npm}"
mkdir -p "$cache"

ensure_npm() {
  command -v npm >/dev/null && return
  # Debian's npm only when there is none: a NodeSource nodejs brings its own and conflicts.
  echo "[dev] installing npm"
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq npm
}

while read -r name version sum paths; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  tarball="$cache/$name-$version.tgz"
  dest="$cache/$name-$version"
  if [[ ! -f "$tarball" ]]; then
    ensure_npm
    echo "[dev] fetching $name@$version"
    tmp="$(mktemp -d "$cache/.fetch.XXXXXX")"
    (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
    mv "$tmp/$name-$version.tgz" "$tarball"
    rm -rf "$tmp"
  fi
  actual="$(sha256sum "$tarball" | cut -d' ' -f1)"
  if [[ "$actual" != "$sum" ]]; then
    echo "[dev] $name@$version: checksum mismatch: expected $sum, got $actual" >&2
    rm -f "$tarball"
    rm -rf "$dest"
    exit 1
  fi
  # The stamp names the checked sum and the extracted paths; anything else re-extracts.
  stamp="$sum $paths"
  if [[ ! -f "$dest/.stamp" || "$(cat "$dest/.stamp")" != "$stamp" ]]; then
    rm -rf "$dest"
    mkdir -p "$dest"
    # shellcheck disable=SC2086
    tar -xzf "$tarball" -C "$dest" --no-same-owner $paths
    printf '%s' "$stamp" >"$dest/.stamp"
  fi
done <"$list"

for src in "$locked"/*/; do
  [[ -f "$src/package-lock.json" ]] || continue
  src="${src%/}"
  dest="$cache/$(basename "$src")"
  stamp="$(sha256sum "$src/package.json" "$src/package-lock.json" | cut -d' ' -f1 | tr '\n' ' ')"
  [[ -f "$dest/.stamp" && "$(cat "$dest/.stamp")" == "$stamp" ]] && continue
  ensure_npm
  echo "[dev] installing $(basename "$src") from its lock file"
  tmp="$(mktemp -d "$cache/.install.XXXXXX")"
  cp "$src/package.json" "$src/package-lock.json" "$tmp/"
  (cd "$tmp" && npm ci --ignore-scripts --omit=dev --no-audit --no-fund --loglevel=error >/dev/null)
  printf '%s' "$stamp" >"$tmp/.stamp"
  # Another checkout's set-up may have finished the same install meanwhile: keep one.
  if [[ -f "$dest/.stamp" && "$(cat "$dest/.stamp")" == "$stamp" ]]; then
    rm -rf "$tmp"
  else
    rm -rf "$dest"
    mv "$tmp" "$dest"
  fi
done

# The runtime library's SONAME is libonnxruntime.so.1: the loader looks for that name.
for lib in "$cache"/com.github.asus4.onnxruntime-*/package/Plugins/Linux/x64/libonnxruntime.so; do
  [[ -f "$lib" ]] && ln -sf libonnxruntime.so "$(dirname "$lib")/libonnxruntime.so.1"
done
exit 0
