#!/usr/bin/env bash
# The Windows build's speed figures under wine, against quorvan-sim on Linux:
#
#   bench/windows/run_figures.sh [BUILD_WIN] [NATIVE_BUILD]
#
# (defaults build-win/ and build/, as scripts/test --windows leaves them).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win=${1:-$root/build-win}
native=${2:-$root/build}
with_sim=("$root/tests/windows/with_sim.sh" "$native/bin/quorvan-sim" "$win/wineprefix")
wine_run=("$root/scripts/wine-run" --prefix "$win/wineprefix")
echo "== whole update at 115200 bit/s"
bash "${with_sim[@]}" 51 --baud 115200 -- "${wine_run[@]}" "$win/bin/wine_figures.exe" update
echo "== identity"
bash "${with_sim[@]}" 52 -- "${wine_run[@]}" "$win/bin/wine_figures.exe" identity
echo "== the window: start to drawn window, heartbeat gaps during a whole update at 115200 bit/s"
# A prefix of its own on a display of its own (tests/windows/on_display.sh),
# whose windows wine treats as unmanaged: for a managed window wine waits up
# to 2 s for a window manager each time a window is taken down (the
# download-complete notice), which would show as a 2 s stall of the window's
# thread that is wine's, not ours.
display_prefix="$win/wineprefix-figures"
bash "$root/tests/windows/on_display.sh" "$display_prefix" -- \
  bash "$root/tests/windows/with_sim.sh" "$native/bin/quorvan-sim" "$display_prefix" 53 --baud 115200 -- \
  "$root/scripts/wine-run" --prefix "$display_prefix" "$win/bin/window_figures.exe"
