#!/usr/bin/env bash
# The package's postinst and postrm: they tell udev about the rule only where
# udev runs, and never fail, whatever udevadm does or whether it is there at
# all (a chroot, a container). Each runs under the system's sh with a PATH of
# our own: a stand-in udevadm that records its arguments, one that fails, or
# none. Whether udev runs is decided by its /run/udev; the scripts are run
# from copies that look for that folder inside the test's own folder.
#
# usage: maintainer_scripts_test.sh SOURCE_DIR
set -euo pipefail
source=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

for script in postinst postrm; do
  [ -x "$source/packaging/$script" ] || fail "packaging/$script is not executable"
  sh -n "$source/packaging/$script" || fail "packaging/$script: syntax"
  grep -q '/run/udev' "$source/packaging/$script" || fail "packaging/$script does not ask whether udev runs"
  sed "s|/run/udev|$work/run/udev|g" "$source/packaging/$script" >"$work/$script"
done

# Stand-ins: `records` appends its arguments to $work/calls; `fails` says so
# and exits 1. The folder `none` has no udevadm.
mkdir -p "$work/records" "$work/fails" "$work/none"
cat >"$work/records/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/calls"
EOF
cat >"$work/fails/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/calls"
echo "udevadm: Failed to send reload request: No such file or directory" >&2
exit 1
EOF
chmod +x "$work/records/udevadm" "$work/fails/udevadm"

reload='control --reload-rules'
trigger='trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID=0483'

# script, its argument, udev running (1/0), the stand-in, the calls expected ("|" between calls)
cases=(
  "postinst|configure|1|records|$reload|$trigger"
  "postinst|configure|0|records|"
  "postinst|configure|1|none|"
  "postinst|configure|0|none|"
  "postinst|configure|1|fails|$reload"
  "postinst|abort-upgrade|1|records|"
  "postrm|remove|1|records|$reload"
  "postrm|remove|0|records|"
  "postrm|remove|1|none|"
  "postrm|remove|1|fails|$reload"
  "postrm|purge|1|records|"
  "postrm|upgrade|1|records|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r script argument running standin _ <<<"$row"
  expected=${row#"$script|$argument|$running|$standin|"}
  rm -rf "$work/run" "$work/calls"
  if [ "$running" = 1 ]; then mkdir -p "$work/run/udev"; fi
  : >"$work/calls"
  status=0
  PATH="$work/$standin" /bin/sh "$work/$script" "$argument" >"$work/out" 2>&1 || status=$?
  [ $status -eq 0 ] || fail "$row: exited $status: $(cat "$work/out")"
  if [ -s "$work/out" ]; then fail "$row: printed $(cat "$work/out")"; fi
  got=$(paste -sd'|' "$work/calls")
  [ "$got" = "$expected" ] || fail "$row: udevadm got '$got', expected '$expected'"
done
echo "maintainer scripts: ${#cases[@]} cases"
