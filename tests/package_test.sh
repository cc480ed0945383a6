#!/usr/bin/env bash
# The Debian package: built with CPack from this build, checked by Debian's
# own lintian (no error, no warning), unpacked into an empty root with dpkg -x,
# and its programs run from there. Also checks that the package holds what a
# desktop needs (desktop entry and AppStream metadata, both validated), that
# its changelog names the package's version, that each program names it with
# --version, and that each manual page keeps up with its program: every
# command, option and exit code has its entry.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR GUI(0|1)
# Exit 77 (skipped) when dpkg-deb is not installed. lintian, desktop-file-validate
# and appstreamcli are needed (scripts/lib.sh installs them).
set -euo pipefail
build=$1 source=$2 gui=$3

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is not installed: skipped"
  exit 77
fi
for tool in lintian desktop-file-validate appstreamcli groff; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/test installs it)"; exit 1; }
done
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

deb=${debs[0]}

# Debian's checker: what it calls an error or a warning fails the package.
if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian" 2>&1; then
  grep -v 'running with root privileges' "$work/lintian"
  fail "lintian"
fi

# A packaging revision, and the changelog's first entry names this very version.
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
[ "$upstream" != "$version" ] || fail "version $version has no packaging revision"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
doc="$root/usr/share/doc/quorvan"
changelog_version=$(gzip -dc "$doc/changelog.Debian.gz" | sed -n '1s/^quorvan (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "changelog.Debian.gz begins with version '$changelog_version', the package is $version"
head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"

programs=(quorvan-cli quorvan-sim)
[ "$gui" = 1 ] && programs+=(quorvan)
files=(usr/lib/udev/rules.d/60-quorvan.rules)
for program in "${programs[@]}"; do
  files+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
if [ "$gui" = 1 ]; then
  files+=(usr/share/applications/quorvan.desktop)
fi
for f in "${files[@]}"; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done

if [ "$gui" = 1 ]; then
  # The desktop entry starts a program the package installs, shows an icon
  # the package installs, and is offered for folders, which it is given.
  desktop="$root/usr/share/applications/quorvan.desktop"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  icon_name=$(sed -n 's/^Icon=//p' "$desktop")
  [ -x "$root/usr/bin/$exec_name" ] || fail "desktop entry runs $exec_name, which is not installed"
  compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon_name.*" >/dev/null ||
    fail "desktop entry shows icon $icon_name, which is not installed"
  desktop-file-validate "$desktop" || fail "desktop entry does not validate"
  grep -q '^MimeType=\(.*;\)\{0,1\}inode/directory;' "$desktop" || fail "desktop entry is not offered for folders"
  grep -q '^Exec=[^ ]* %f$' "$desktop" || fail "desktop entry does not pass the folder: $(grep '^Exec=' "$desktop")"

  # AppStream metadata: valid, for the desktop entry above, and its newest
  # release is this version.
  metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
  [ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ] || fail "expected one metainfo file, got: ${metainfo[*]}"
  appstreamcli validate --no-net "${metainfo[0]}" >"$work/appstream" 2>&1 || { cat "$work/appstream"; fail "metainfo"; }
  id=$(sed -n 's:^ *<id>\(.*\)</id>$:\1:p' "${metainfo[0]}")
  [ "${metainfo[0]##*/}" = "$id.metainfo.xml" ] || fail "metainfo file ${metainfo[0]##*/} is not named after its id $id"
  grep -q '<launchable type="desktop-id">quorvan.desktop</launchable>' "${metainfo[0]}" ||
    fail "metainfo does not launch quorvan.desktop"
  release=$(sed -n 's:^ *<release version="\([^"]*\)".*:\1:p' "${metainfo[0]}" | head -n 1)
  [ "$release" = "$upstream" ] || fail "metainfo's newest release is '$release', the package is $upstream"
fi

# The udev rule: group access, the seat's user, ModemManager told off.
rule="$root/usr/lib/udev/rules.d/60-quorvan.rules"
for words in 'ATTRS{idVendor}=="0483"' 'ATTRS{idProduct}=="5740"' 'TAG+="uaccess"' 'GROUP="dialout"' \
  'MODE="0660"' 'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
  grep -qF "$words" "$rule" || fail "udev rule lacks $words"
done

# The programs run from the unpacked root, with nothing but the system's
# libraries; each manual page is unpacked beside them for the checks below.
for program in "${programs[@]}"; do
  "$root/usr/bin/$program" --help >"$work/$program.help" 2>&1 ||
    fail "$program --help exited $?: $(cat "$work/$program.help")"
  grep -qi "^usage: .*$program" "$work/$program.help" || fail "$program --help printed: $(cat "$work/$program.help")"
  said=$("$root/usr/bin/$program" --version 2>&1) || fail "$program --version exited $?: $said"
  [ "$said" = "$program $upstream" ] || fail "$program --version printed '$said', the package is $upstream"
  gzip -dc "$root/usr/share/man/man1/$program.1.gz" >"$work/$program.1"
  warnings=$(groff -man -Tutf8 -ww "$work/$program.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page of $program: $warnings"
done

# quorvan-cli's manual page: every command that --help lists, and every exit code.
man="$work/quorvan-cli.1"
commands=$(sed -n '/^commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' "$work/quorvan-cli.help")
[ -n "$commands" ] || fail "no commands in --help: $(cat "$work/quorvan-cli.help")"
for command in $commands; do
  grep -q "^\.B $command\$" "$man" || fail "manual page has no entry for the command $command"
done
codes=$(sed -n 's/^ *kExit[A-Za-z]* = \([0-9]\+\),.*/\1/p' "$source/app/outcome.h")
[ -n "$codes" ] || fail "no exit codes found in app/outcome.h"
for code in $codes; do
  grep -q "^\.B $code\$" "$man" || fail "manual page has no entry for exit code $code"
  grep -q "^  $code  " "$work/quorvan-cli.help" || fail "quorvan-cli --help does not list exit code $code"
done

# quorvan's and quorvan-sim's manual pages: every option that --help lists.
for program in "${programs[@]}"; do
  [ "$program" = quorvan-cli ] && continue
  options=$(sed -n 's/^  \(-[a-zA-Z], \)\{0,1\}--\([a-z][a-z-]*\).*/\2/p' "$work/$program.help")
  [ -n "$options" ] || fail "no options in $program --help: $(cat "$work/$program.help")"
  for option in $options; do
    # In the page every dash is written \-; the entry is a .B, .BI or .BR line.
    written=$(printf '%s' "--$option" | sed 's/-/\\\\-/g')
    grep -q "^\.B[IR]\{0,1\} .*$written\( \|\"\|\$\)" "$work/$program.1" ||
      fail "manual page of $program has no entry for --$option"
  done
done
echo "package ${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
