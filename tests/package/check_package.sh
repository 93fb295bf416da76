#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Packs the build folder as the release is packed (cpack -G DEB), then checks the package's
# own files, unmodified, as they would be installed:
#   - the systemd user unit starts an executable that the package installs, and
#     `systemd-analyze verify` accepts it with the package's /usr laid over this machine's
#     (an overlay in a mount namespace of this test's own; nothing is installed);
#   - the desktop entry is valid and starts a program the package installs;
#   - lintian finds no error in the package;
#   - the manual page renders without a warning and names every option of --help;
#   - the packaged program answers --version.
#   tests/package/check_package.sh BUILD_DIR
set -euo pipefail
build_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build_dir" && cpack -G DEB -B "$work/out" > "$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
debs=("$work"/out/orvanta_*.deb)
[ -f "${debs[0]}" ] || { echo "no package made"; cat "$work/cpack.log"; exit 1; }
root="$work/root"
dpkg-deb -x "${debs[0]}" "$root"

fail() { echo "FAIL: $*"; exit 1; }
for tool in systemd-analyze:systemd lintian:lintian man:man-db; do
  command -v "${tool%%:*}" > /dev/null || fail "${tool%%:*} is missing (Debian package ${tool#*:})"
done

unit=usr/lib/systemd/user/orvanta.service
[ -f "$root/$unit" ] || fail "the package has no /$unit"
exec_line=$(sed -n 's/^ExecStart=//p' "$root/$unit")
program=${exec_line%% *}
echo "unit starts: $exec_line"
case "$program" in /*) ;; *) fail "ExecStart is not a full path: $program" ;; esac
[ -x "$root$program" ] || fail "the unit starts $program, which the package does not install"

desktop=usr/share/applications/org.orvanta.Orvanta.desktop
[ -f "$root/$desktop" ] || fail "the package has no /$desktop"
desktop-file-validate "$root/$desktop"
desktop_program=$(sed -n 's/^Exec=//p' "$root/$desktop" | head -n1)
desktop_program=${desktop_program%% *}
case "$desktop_program" in
  /*) [ -x "$root$desktop_program" ] || fail "the desktop entry starts $desktop_program, not in the package" ;;
  *) [ -x "$root/usr/bin/$desktop_program" ] || fail "the desktop entry starts $desktop_program, not in /usr/bin" ;;
esac

# Errors fail, as does lintian failing to look; a warning is said, for whoever reads the log.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "${debs[0]}" > "$work/lintian.log" 2>&1 ||
  lintian_status=$?
cat "$work/lintian.log"
if [ "$lintian_status" -ne 0 ] || grep -q '^E: ' "$work/lintian.log"; then
  fail "lintian finds errors in ${debs[0]##*/} (status $lintian_status)"
fi

# The manual page as man shows it: any warning of groff or man fails, as does an option of
# --help that it does not describe.
page=usr/share/man/man1/orvanta.1.gz
[ -f "$root/$page" ] || fail "the package has no /$page"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=all -E UTF-8 -l -Tutf8 "$root/$page" > "$work/page.tty" \
  2> "$work/page.err" || fail "man cannot render /$page: $(cat "$work/page.err")"
sed 's/.\x08//g' "$work/page.tty" > "$work/page.txt"  # bold and underline as overstrikes
[ ! -s "$work/page.err" ] || fail "man warns about /$page: $(cat "$work/page.err")"
grep -q '^NAME' "$work/page.txt" || fail "/$page renders without a NAME section"
help_options=$(LD_LIBRARY_PATH= "$root/usr/bin/orvanta" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$help_options" ] || fail "orvanta --help names no option"
for option in $help_options; do
  grep -qE -- "^ +(-[a-z], )?$option( |,|\$)" "$work/page.txt" ||
    fail "the manual page does not describe $option"
done

# The rest needs the package's files at their own paths: its /usr over this machine's, seen by
# this test's processes alone (a user and mount namespace of their own).
cat > "$work/installed.sh" << 'INNER'
set -euo pipefail
mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr
systemd-analyze verify --man=no /usr/lib/systemd/user/orvanta.service
/usr/bin/orvanta --version
INNER
if ! unshare -rm true 2> /dev/null; then
  echo "SKIP: no mount namespace here (unshare -rm): the unit was checked without systemd-analyze"
  exit 77
fi
unshare -rm bash "$work/installed.sh" "$root"
echo "package checked: ${debs[0]##*/}"
