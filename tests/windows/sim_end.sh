# Sourced by the scripts that run quorvan-sim beside a wine program.
# shellcheck shell=bash

# end_sim PID FD BOUND_S: ends a simulator that was started with its standard
# input on FD (it ends when that closes): closes FD, waits for it at most
# BOUND_S seconds, then kills what is left.
end_sim() {
  local pid=$1 fd=$2 bound_s=$3 waited=0
  exec {fd}>&-
  while kill -0 "$pid" 2>/dev/null && [ $waited -lt $((bound_s * 20)) ]; do
    sleep 0.05
    waited=$((waited + 1))
  done
  kill "$pid" 2>/dev/null || true
}
