#!/usr/bin/env bash
# The Windows zip holds the tool, the window and the README in one folder and
# nothing else; neither program needs a DLL beyond Windows' own, and the tool
# runs as unpacked.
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
for words in "quorvan.exe --port COM7" "--port COM7" '\\.\COM7' "Device Manager" "Exit codes" "  6    device lost" "130" "143"; do
  grep -qF -- "$words" "$readme" || fail "README.txt does not say: $words"
done

# Every exit code the tool has, from its source, with its line in the README.
codes=$(sed -n 's/^ *kExit[A-Za-z]* = \([0-9]\+\),.*/\1/p' "$(dirname "$0")/../../cli/exit_codes.h")
[ -n "$codes" ] || fail "no exit codes found in cli/exit_codes.h"
for code in $codes; do
  grep -q "^  $code  *[a-z]" "$readme" || fail "README.txt has no line for exit code $code"
done

help=$(timeout 60 "$wine_run" --prefix "$prefix" "$exe" --help 2>&1)
status=$?
[ $status -eq 0 ] || fail "the unpacked tool's --help ended $status"
grep -q "update \[--port PATH" <<<"$help" || fail "the unpacked tool's --help: $help"

[ $failures -eq 0 ]
