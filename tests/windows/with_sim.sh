#!/usr/bin/env bash
# Runs a command with quorvan-sim's terminal as a COM port of a wine prefix:
#
#   with_sim.sh SIM PREFIX N [SIM-OPTIONS...] -- COMMAND...
#
# starts SIM (quorvan-sim built for this machine) with --trace and the
# options, has it link PREFIX/dosdevices/comN to its terminal (--link), and
# runs COMMAND with QUORVAN_TEST_PORT=COMN. The simulator's trace is shown when the command
# fails. Exits with the command's status; 77 (skipped) without a simulator.
set -uo pipefail

sim=$1 prefix=$2 com=$3
shift 3
sim_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sim_args+=("$1")
  shift
done
[ $# -gt 0 ] && shift
if [ -z "$sim" ] || [ ! -x "$sim" ]; then
  echo "no quorvan-sim for this machine (configure with -DQUORVAN_NATIVE_SIM=build/bin/quorvan-sim): skipped"
  exit 77
fi

# Bound for the simulator to name its terminal, and to end once told to.
start_bound_s=10
stop_bound_s=5

here=$(cd "$(dirname "$0")" && pwd)
source "$here/sim_end.sh"
"$here/../../scripts/wine-run" --prefix "$prefix" --prepare || exit 1

trace=$(mktemp)
link="$prefix/dosdevices/com$com"
# The simulator ends when its standard input (this script's pipe) closes.
coproc SIM { exec "$sim" --trace --link "$link" "${sim_args[@]}" 2>"$trace"; }
sim_pid=$SIM_PID
sim_in=${SIM[1]}

stop_sim() {
  end_sim "$sim_pid" "$sim_in" "$stop_bound_s"
  # Its own link goes with it; this is for a simulator that did not end well.
  rm -f "$link" "$trace"
}
trap stop_sim EXIT

if ! read -r -t $start_bound_s -u "${SIM[0]}" pty || [ -z "$pty" ]; then
  echo "quorvan-sim did not name its terminal within ${start_bound_s} s:"
  cat "$trace"
  exit 1
fi

status=0
QUORVAN_TEST_PORT="COM$com" "$@" || status=$?
if [ $status -ne 0 ]; then
  echo "== quorvan-sim ${sim_args[*]} on $pty (COM$com), its trace:"
  cat "$trace"
fi
exit $status
