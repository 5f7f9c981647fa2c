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
# The driver found the port of the engine's inspector server free a moment ago; another program
# of the machine may have taken it since, and the driver would then talk to that program and wait
# without end. The program is not started on a taken port: the test starts its session again.
# (VELLUMIO_E2E_INSPECTOR_TAKEN_ONCE names a file whose presence makes one launch find it taken:
# the harness's own test of that path.)
port="${WEBKIT_INSPECTOR_SERVER##*:}"
once="${VELLUMIO_E2E_INSPECTOR_TAKEN_ONCE:-}"
if [ -n "$once" ] && [ -e "$once" ]; then
  rm -f "$once"
  echo "the inspector port $port is taken (as the test asked)" >"$root/inspector-port-taken"
  exit 75
fi
# (VELLUMIO_E2E_STALL_ONCE, likewise, makes one launch start nothing for a while, as a driver that
# never launches the program looks to the harness.)
stall="${VELLUMIO_E2E_STALL_ONCE:-}"
if [ -n "$stall" ] && [ -e "$stall" ]; then
  rm -f "$stall"
  exec sleep 45
fi
if [ -n "$port" ] && awk -v local="$(printf '0100007F:%04X' "$port")" \
  '$2 == local && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp; then
  echo "the inspector port $port is taken" >"$root/inspector-port-taken"
  exit 75
fi
exec ${VELLUMIO_WRAP:-} "${VELLUMIO_BIN:?set by the end-to-end test}" "$@" >>"$root/program.out" 2>&1
