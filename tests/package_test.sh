#!/usr/bin/env bash
# The Debian package: built with CPack from this build, unpacked into an empty
# root with dpkg -x, and its quorvan-cli run from there. Also checks that the
# package holds what a desktop needs and that the manual page keeps up with
# the tool: every command `--help` lists and every exit code has its entry.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR GUI(0|1)
# Exit 77 (skipped) when dpkg-deb is not installed.
set -euo pipefail
build=$1 source=$2 gui=$3

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
dpkg-deb -x "${debs[0]}" "$work/root"
root="$work/root"

files=(
  usr/bin/quorvan-cli
  usr/bin/quorvan-sim
  usr/lib/udev/rules.d/60-quorvan.rules
  usr/share/man/man1/quorvan-cli.1
)
if [ "$gui" = 1 ]; then
  files+=(usr/bin/quorvan usr/share/applications/quorvan.desktop)
fi
for f in "${files[@]}"; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
for f in usr/bin/quorvan-cli usr/bin/quorvan-sim; do
  [ -x "$root/$f" ] || fail "$f is not executable"
done

if [ "$gui" = 1 ]; then
  # The desktop entry starts a program the package installs and shows an icon
  # the package installs.
  desktop="$root/usr/share/applications/quorvan.desktop"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  [ -x "$root/usr/bin/$exec_name" ] || fail "desktop entry runs $exec_name, which is not installed"
  compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon_name.*" >/dev/null ||
    fail "desktop entry shows icon $icon_name, which is not installed"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop entry does not validate"
  fi
fi

# The udev rule: group access, the seat's user, ModemManager told off.
rule="$root/usr/lib/udev/rules.d/60-quorvan.rules"
for words in 'ATTRS{idVendor}=="0483"' 'ATTRS{idProduct}=="5740"' 'TAG+="uaccess"' 'GROUP="dialout"' \
  'MODE="0660"' 'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
  grep -qF "$words" "$rule" || fail "udev rule lacks $words"
done

# The tool runs from the unpacked root, with nothing but the system's libraries.
"$root/usr/bin/quorvan-cli" --help >"$work/help" 2>&1 || fail "quorvan-cli --help exited $?: $(cat "$work/help")"
grep -q '^usage: quorvan-cli' "$work/help" || fail "quorvan-cli --help printed: $(cat "$work/help")"

# The manual page: every command that --help lists, and every exit code.
man="$root/usr/share/man/man1/quorvan-cli.1"
commands=$(sed -n '/^commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' "$work/help")
[ -n "$commands" ] || fail "no commands in --help: $(cat "$work/help")"
for command in $commands; do
  grep -q "^\.B $command\$" "$man" || fail "manual page has no entry for the command $command"
done
codes=$(sed -n 's/^ *kExit[A-Za-z]* = \([0-9]\+\),.*/\1/p' "$source/cli/exit_codes.h")
[ -n "$codes" ] || fail "no exit codes found in cli/exit_codes.h"
for code in $codes; do
  grep -q "^\.B $code\$" "$man" || fail "manual page has no entry for exit code $code"
  grep -q "^  $code  " "$work/help" || fail "quorvan-cli --help does not list exit code $code"
done
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww "$man" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page: $warnings"
fi
echo "package ${debs[0]##*/}: $(dpkg-deb -f "${debs[0]}" Depends)"
