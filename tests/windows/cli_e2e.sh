#!/usr/bin/env bash
# quorvan-cli.exe under wine against quorvan-sim on Linux, each run beside
# the Linux quorvan-cli on the same input:
#
#   cli_e2e.sh CASE SIM NATIVE_CLI PREFIX COM WINE_RUN CLI_EXE
#
# The simulator's terminal becomes PREFIX/dosdevices/comCOM (the Windows tool
# opens COMn, the Linux tool the terminal itself). CASE is one of: info,
# update, nak, silent, vanishing, bad-input, names, port-names, command-line. Exits 0 when every check
# holds, 1 with what differed, 77 (skipped) without the Linux programs.
set -uo pipefail
source "$(dirname "$0")/sim_end.sh"

case_name=$1 sim=$2 native_cli=$3 prefix=$4 com=$5 wine_run=$6 cli_exe=$7
if [ ! -x "$sim" ] || [ ! -x "$native_cli" ]; then
  echo "no quorvan-sim or quorvan-cli for this machine (QUORVAN_NATIVE_SIM, QUORVAN_NATIVE_CLI): skipped"
  exit 77
fi

# Bounds: the simulator names its terminal, ends once told to; a run of
# either tool ends (a failing test, not a hang).
start_bound_s=10
stop_bound_s=5
run_bound_s=120
# A detector that vanishes ends the tool within this much more than wine
# needs to start and end a program.
vanish_bound_ms=1000

"$wine_run" --prefix "$prefix" --prepare || exit 1
work=$(mktemp -d)
# The Linux tool's history goes with the rest of this run, not into the
# home of whoever runs the tests.
export XDG_STATE_HOME="$work/state"
link="$prefix/dosdevices/com$com"
failures=0
sim_pid=""

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# sim_start [OPTIONS...]: a simulator with its terminal at $link; $pty is it.
sim_start() {
  coproc SIM { exec "$sim" --link "$link" "$@" 2>>"$work/sim-trace"; }
  sim_pid=$SIM_PID
  sim_in=${SIM[1]}
  if ! read -r -t $start_bound_s -u "${SIM[0]}" pty || [ -z "$pty" ]; then
    echo "quorvan-sim $* did not name its terminal within ${start_bound_s} s"
    cat "$work/sim-trace"
    exit 1
  fi
}

# Ends the simulator (it ends when its standard input closes), bounded.
sim_stop() {
  [ -n "$sim_pid" ] || return 0
  end_sim "$sim_pid" "$sim_in" "$stop_bound_s"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  rm -f "$link"
}

finish() {
  sim_stop
  rm -rf "$work"
}
trap finish EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# run_tool win|linux ARGS...: $rc, $out (stdout), $err (stderr), $took_ms.
run_tool() {
  local which=$1
  shift
  local start
  start=$(now_ms)
  if [ "$which" = win ]; then
    timeout $run_bound_s "$wine_run" --prefix "$prefix" "$cli_exe" "$@" >"$work/out" 2>"$work/err"
  else
    timeout $run_bound_s "$native_cli" "$@" >"$work/out" 2>"$work/err"
  fi
  rc=$?
  took_ms=$(($(now_ms) - start))
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

# expect_same WHAT WIN LINUX: the two texts are the same.
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1 differs"
    diff <(echo "$3") <(echo "$2") | sed 's/^/  /'
  fi
}

# Test data: N bytes of any value, the last not 0xFF (a receiver trims the
# fill of a last packet); both tools get the same files.
pattern() { { head -c $(($1 - 1)) /dev/urandom; printf 'Z'; }; }

write_update_files() {
  local dir=$1
  mkdir -p "$dir"
  pattern 70000 >"$dir/VRGpsFW.bin"
  pattern 3000 >"$dir/VRGpsBOOT.bin"
  pattern 50000 >"$dir/VRSound.bin"
}

# A whole update to a simulator started with OPTIONS, by each tool, each
# recorded; both must end 0 and the detector must have got the same bytes.
update_both() {
  local dir=$1
  shift
  local tool
  for tool in linux win; do
    rm -rf "$work/record-$tool"
    mkdir -p "$work/record-$tool"
    sim_start --record "$work/record-$tool" "$@"
    local port=$pty
    [ $tool = win ] && port="COM$com"
    run_tool $tool update --port "$port" --dir "$dir" --set "Zone=ЕКТ" --apply
    sim_stop
    if [ $rc -ne 0 ] || ! grep -q "Update complete." <<<"$out"; then
      fail "update ($tool, $*) ended $rc"
      echo "$out"$'\n'"$err" | tail -n 20 | sed 's/^/  /'
    fi
  done
  if ! diff -r "$work/record-linux" "$work/record-win" >/dev/null; then
    fail "the detector got other bytes from the Windows tool ($*)"
    diff -r "$work/record-linux" "$work/record-win" | head -n 5 | sed 's/^/  /'
  fi
  cmp -s "$dir/VRGpsBOOT.bin" "$work/record-win/loader.bin" || fail "loader not received byte for byte"
  cmp -s "$dir/VRSound.bin" "$work/record-win/sound.bin" || fail "sound not received byte for byte"
  cmp -s -n 70000 "$dir/VRGpsFW.bin" "$work/record-win/firmware.bin" || fail "firmware not received byte for byte"
  [ -s "$work/record-win/settings.bin" ] || fail "no settings block received"
}

case "$case_name" in
  info)
    # Identity exactly as the Linux tool reads it, in text and JSON; the
    # port by each name Windows users give it.
    for json in "" --json; do
      sim_start
      linux_port=$pty
      run_tool linux info --port "$linux_port" $json
      linux_out=${out//$linux_port/PORT}
      sim_stop
      for name in "COM$com" "com$com" "\\\\.\\COM$com"; do
        sim_start
        run_tool win info --port "$name" $json
        sim_stop
        [ $rc -eq 0 ] || fail "info --port $name $json ended $rc: $err"
        win_out=${out//"$name"/PORT}
        win_out=${win_out//"${name//\\/\\\\}"/PORT}  # as a JSON string
        expect_same "info --port $name $json" "$win_out" "$linux_out"
      done
    done
    ;;
  update)
    write_update_files "$work/files"
    update_both "$work/files"
    ;;
  nak)
    write_update_files "$work/files"
    update_both "$work/files" --nak-once 3
    ;;
  names)
    # Folders named in Cyrillic and Korean, and the texts the tool shows.
    dir="$work/Обновление/업데이트"
    write_update_files "$dir"
    update_both "$dir"
    grep -q "VRGpsFW.bin" <<<"$out" || fail "the update's output names no file"
    ;;
  silent)
    # A detector that never answers: the same exit code and words as on
    # Linux, within a bound of the Linux tool's time: the query's 1 ms
    # poll waits take up to 3 ms under wine.
    run_tool win --help
    wine_start_ms=$took_ms
    sim_start --silent
    run_tool linux info --port "$pty"
    linux_rc=$rc linux_err=${err//$pty/PORT} linux_ms=$took_ms
    sim_stop
    sim_start --silent
    run_tool win info --port "COM$com"
    sim_stop
    [ $rc -eq 3 ] || fail "silent detector: exit $rc, not 3"
    expect_same "silent detector's message" "${err//COM$com/PORT}" "$linux_err"
    [ $rc -eq "$linux_rc" ] || fail "silent detector: exit $rc on Windows, $linux_rc on Linux"
    bound_ms=$((4 * linux_ms + wine_start_ms + 1000))
    [ $took_ms -le $bound_ms ] || fail "silent detector: ended after $took_ms ms (bound $bound_ms ms)"
    echo "silent detector: Linux $linux_ms ms, Windows $took_ms ms (wine start $wine_start_ms ms)"
    ;;
  vanishing)
    run_tool win --help
    wine_start_ms=$took_ms
    for args in "info" "update --dir $work/files"; do
      write_update_files "$work/files"
      sim_start --vanish-after 1
      run_tool win $args --port "COM$com"
      sim_stop
      [ $rc -eq 6 ] || fail "vanishing detector ($args): exit $rc, not 6: $err"
      grep -q "device lost" <<<"$out$err" || fail "vanishing detector ($args): no 'device lost': $err"
      bound_ms=$((wine_start_ms + vanish_bound_ms))
      [ $took_ms -le $bound_ms ] || fail "vanishing detector ($args): ended after $took_ms ms (bound $bound_ms ms)"
      echo "vanishing detector ($args): ended after $took_ms ms (wine start $wine_start_ms ms)"
    done
    ;;
  bad-input)
    # The Linux table: each case the same exit code and words on both.
    f="$work/bad"
    mkdir -p "$f/empty" "$f/large" "$f/folder/VRGpsFW.bin" "$f/nosound" "$f/missing"
    : >"$f/empty/VRGpsFW.bin"
    pattern 3000 >"$f/empty/VRSound.bin"
    pattern 400000 >"$f/large/VRGpsFW.bin"
    pattern 3000 >"$f/large/VRSound.bin"
    pattern 3000 >"$f/folder/VRSound.bin"
    pattern 4096 >"$f/nosound/VRGpsFW.bin"
    # Port missing: no detector behind the name.
    no_port=/dev/quorvan-no-such-port
    run_tool linux info --port $no_port
    linux_rc=$rc linux_err=${err//$no_port/PORT}
    run_tool win info --port COM249
    [ $rc -eq 2 ] && [ $rc -eq $linux_rc ] || fail "missing port: exit $rc on Windows, $linux_rc on Linux"
    expect_same "missing port's message" "${err//COM249/PORT}" "$linux_err"
    for folder in missing empty large folder nosound; do
      sim_start
      run_tool linux update --port "$pty" --dir "$f/$folder"
      linux_rc=$rc linux_text=${out//$pty/PORT}$'\n'${err//$pty/PORT}
      sim_stop
      sim_start
      run_tool win update --port "COM$com" --dir "$f/$folder"
      sim_stop
      win_text=${out//COM$com/PORT}$'\n'${err//COM$com/PORT}
      win_text=${win_text//\\//}
      win_text=${win_text//"COM $com "/COM 1 }  # the COM number is the port's
      [ $rc -eq $linux_rc ] && [ $rc -ne 0 ] || fail "files $folder: exit $rc on Windows, $linux_rc on Linux"
      grep -q "Update complete" <<<"$win_text" && fail "files $folder: reported complete"
      expect_same "files $folder" "$win_text" "$linux_text"
    done
    ;;
  port-names)
    # Each way Windows users name the port is that port: shown as the COM
    # port named, and one detector named twice for an update is refused
    # before anything is sent, as a link and its target are on Linux.
    sim_start
    run_tool win info --port "COM$com:"
    sim_stop
    [ $rc -eq 0 ] || fail "info --port COM$com: ended $rc: $err"
    [ "$(head -n 1 <<<"$out")" = "port:     COM$com:" ] || fail "info --port COM$com: shows $(head -n 1 <<<"$out")"
    write_update_files "$work/files"
    sim_start --stats "$work/linux-stats"
    run_tool linux update --port "$pty" --port "$link" --dir "$work/files"
    # Named as each tool's message names them: the second, then the first.
    linux_rc=$rc linux_err=${err//$pty/B}
    linux_err=${linux_err//$link/A}
    sim_stop
    [ "$(cat "$work/linux-stats")" = "requests 0" ] || fail "Linux: the detector was asked who it is"
    sim_start --stats "$work/win-stats"
    for second in "com$com" "\\\\.\\COM$com" "COM$com:"; do
      run_tool win update --port "COM$com" --port "$second" --dir "$work/files"
      [ $rc -eq 1 ] && [ $rc -eq $linux_rc ] || fail "update --port COM$com --port $second: exit $rc, Linux $linux_rc"
      win_err=${err//"$second"/A}
      expect_same "update --port COM$com --port $second" "${win_err//COM$com/B}" "$linux_err"
    done
    sim_stop
    [ "$(cat "$work/win-stats")" = "requests 0" ] || fail "the detector was asked who it is: $(cat "$work/win-stats")"
    ;;
  command-line)
    # What the tool says before it opens anything, as on Linux: its version,
    # one --port for a command that talks to one detector, a folder that is
    # no port.
    run_tool linux --version
    linux_out=$out linux_rc=$rc
    run_tool win --version
    [ $rc -eq 0 ] && [ $linux_rc -eq 0 ] || fail "--version: exit $rc on Windows, $linux_rc on Linux"
    expect_same "--version" "$out" "$linux_out"
    for command in info settings doctor; do
      run_tool linux $command --port /dev/quorvan-a --port /dev/quorvan-b
      linux_rc=$rc linux_err=$err
      run_tool win $command --port COM248 --port COM249
      [ $rc -eq 1 ] && [ $rc -eq $linux_rc ] || fail "$command --port twice: exit $rc on Windows, $linux_rc on Linux"
      expect_same "$command --port twice" "$err" "$linux_err"
    done
    folder=$work/folder
    mkdir -p "$folder"
    run_tool linux info --port "$folder"
    linux_rc=$rc linux_err=${err//"$folder"/PORT}
    run_tool win info --port "Z:$folder"
    [ $rc -eq 2 ] && [ $rc -eq $linux_rc ] || fail "a folder as the port: exit $rc on Windows, $linux_rc on Linux"
    expect_same "a folder as the port" "${err//"Z:$folder"/PORT}" "$linux_err"
    ;;
  *)
    echo "cli_e2e.sh: unknown case $case_name"
    exit 2
    ;;
esac

if [ $failures -ne 0 ]; then
  echo "== $failures failed; quorvan-sim's trace:"
  tail -n 40 "$work/sim-trace" 2>/dev/null
  exit 1
fi
exit 0
