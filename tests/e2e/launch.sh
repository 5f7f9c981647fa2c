#!/bin/sh
# WebKitWebDriver starts this in place of the program: the program itself, with the home and
# XDG folders of the test that started the driver, so that nothing of the user's is read or
# written. The driver's arguments ("--automation") pass through. VELLUMIO_WRAP, when set, is a
# command the program runs under (a bench's heap profiler).
set -eu
root="${VELLUMIO_E2E_ROOT:?set by the end-to-end test}"
export HOME="$root/home"
export XDG_CONFIG_HOME="$root/config"
export XDG_DATA_HOME="$root/data"
export XDG_STATE_HOME="$root/state"
export XDG_CACHE_HOME="$root/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
exec ${VELLUMIO_WRAP:-} "${VELLUMIO_BIN:?set by the end-to-end test}" "$@" >>"$root/program.out" 2>&1
