#!/usr/bin/env bash
# Packs the build folder as the release is packed (cpack -G DEB), then checks the package's
# own files, unmodified, as they would be installed:
#   - the systemd user unit starts an executable that the package installs, and
#     `systemd-analyze verify` accepts it with the package's /usr laid over this machine's
#     (an overlay in a mount namespace of this test's own; nothing is installed);
#   - the desktop entry is valid and starts a program the package installs;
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
command -v systemd-analyze > /dev/null || fail "systemd-analyze is missing (Debian package systemd)"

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
