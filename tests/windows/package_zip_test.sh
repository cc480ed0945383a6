#!/usr/bin/env bash
# The Windows zip holds the tool, the window and the README in one folder and
# nothing else; neither program needs a DLL beyond Windows' own, and both run
# as unpacked and name the zip's version. The README shows every command and
# option of the tool's help and lists the exit codes as the help words them.
#
#   package_zip_test.sh ZIP PREFIX WINE_RUN
set -uo pipefail

zip=$1 prefix=$2 wine_run=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

[ -f "$zip" ] || { echo "FAILED: no $zip"; exit 1; }
listed=$(cmake -E tar tf "$zip" | sed 's|/$||' | sort)
expected=$(printf '%s\n' quorvan-cli quorvan-cli/README.txt quorvan-cli/quorvan-cli.exe quorvan-cli/quorvan.exe)
[ "$listed" = "$expected" ] || fail "the zip holds:"$'\n'"$listed"
(cd "$work" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
exe="$work/quorvan-cli/quorvan-cli.exe"

# Windows' own libraries only: nothing of the toolchain (libstdc++,
# libgcc, libwinpthread) that a bare Windows lacks.
system_dlls="kernel32.dll msvcrt.dll ucrtbase.dll ole32.dll setupapi.dll cfgmgr32.dll shell32.dll winmm.dll advapi32.dll user32.dll gdi32.dll comctl32.dll"
for program in quorvan-cli.exe quorvan.exe; do
  [ -f "$work/quorvan-cli/$program" ] || continue
  for dll in $(x86_64-w64-mingw32-objdump -p "$work/quorvan-cli/$program" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z'); do
    case " $system_dlls " in
      *" $dll "* | *" api-ms-win-"*) ;;
      *) fail "$program needs $dll" ;;
    esac
  done
  sections=$(x86_64-w64-mingw32-objdump -h "$work/quorvan-cli/$program")
  grep -q debug_info <<<"$sections" && fail "$program keeps its debugging information"
done
# A window program, not a console one.
headers=$(x86_64-w64-mingw32-objdump -p "$work/quorvan-cli/quorvan.exe")
grep -q "Subsystem.*(Windows GUI)" <<<"$headers" || fail "quorvan.exe is not a window program"

readme="$work/quorvan-cli/README.txt"
readme_text=$(tr -d '\r' <"$readme")
says() { grep -qF -- "$1" <<<"$readme_text"; }
for words in "quorvan.exe --port COM7" "--port COM7" '\\.\COM7' "Device Manager" "Exit codes" "130" "143" \
  '.\quorvan-cli' "PowerShell" '%LOCALAPPDATA%\quorvan\history.jsonl' "Windows 10" "dpinst_amd64.exe" \
  "no driver installer"; do
  says "$words" || fail "README.txt does not say: $words"
done

# What the unpacked programs say, under wine.
win() { timeout 60 "$wine_run" --prefix "$prefix" "$@" 2>&1 | tr -d '\r'; }
help=$(win "$exe" --help)
status=$?
[ $status -eq 0 ] || fail "the unpacked tool's --help ended $status"
grep -q "update \[--port PATH" <<<"$help" || fail "the unpacked tool's --help: $help"

# Every command --help lists, and every option of settings and update, with
# an example in the README.
commands=$(sed -n '/^commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"$help")
[ -n "$commands" ] || fail "no commands in --help: $help"
for command in $commands; do
  says "quorvan-cli $command" || fail "README.txt shows no quorvan-cli $command"
done
for command in settings update; do
  usage=$(win "$exe" $command --help | sed -n 's/^usage: //p')
  for option in $(grep -o -- '--[a-z]\+' <<<"$usage" | sort -u); do
    [ "$option" = --json ] || says "$option" || fail "README.txt shows no $command $option"
  done
done

# The exit codes as --help words them, line for line; and every code the
# tool has, from its source, among them.
exit_codes=$(sed -n '/^exit codes:/,$p' <<<"$help" | tail -n +2)
[ -n "$exit_codes" ] || fail "no exit codes in --help: $help"
while IFS= read -r line; do
  grep -qxF -- "$line" <<<"$readme_text" || fail "README.txt lacks the exit code line: $line"
done <<<"$exit_codes"
codes=$(sed -n 's/^ *kExit[A-Za-z]* = \([0-9]\+\),.*/\1/p' "$(dirname "$0")/../../app/outcome.h")
[ -n "$codes" ] || fail "no exit codes found in app/outcome.h"
for code in $codes; do
  grep -q "^  $code  [a-z]" <<<"$exit_codes" || fail "--help has no line for exit code $code"
done

# Each program names itself and the version the zip is named for.
version=${zip##*/quorvan-cli-}
version=${version%-windows-x64.zip}
for program in quorvan-cli quorvan; do
  said=$(win "$work/quorvan-cli/$program.exe" --version)
  status=$?
  [ $status -eq 0 ] && [ "$said" = "$program $version" ] || fail "$program.exe --version: '$said', exit $status"
done

[ $failures -eq 0 ]
