#!/bin/sh
# The desktop's handler for web addresses in the end-to-end tests: records what the program
# asked to open instead of starting a browser.
printf '%s\n' "$1" >>"${VELLUMIO_E2E_ROOT:?}/opened.txt"
