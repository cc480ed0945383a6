#!/usr/bin/env bash
# Runs a command that shows windows under wine on a display of its own:
#
#   on_display.sh PREFIX -- COMMAND...
#
# Wine's desktop takes the display of the first program of a prefix's
# server, so the window tests use a prefix of their own whose server starts
# on this display and ends with it, and whose windows no window manager is
# awaited for (scripts/wine-run --unmanaged). Without xvfb-run the command
# runs on the display there is.
set -uo pipefail

prefix=$1
shift
[ "${1:-}" = "--" ] && shift
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../scripts/wine-run"

run() {
  "$wine_run" --prefix "$prefix" --stop
  "$wine_run" --prefix "$prefix" --prepare --unmanaged || return 1
  local status=0
  "$@" || status=$?
  "$wine_run" --prefix "$prefix" --stop
  return $status
}

if [ -z "${QUORVAN_ON_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  export QUORVAN_ON_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$prefix" -- "$@"
fi
run "$@"
