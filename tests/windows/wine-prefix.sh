#!/usr/bin/env bash
# Makes the wine prefix that the Windows tests of a tree share (WINEPREFIX, wine from
# TALVORIX_LAUNCHER): wine's own set-up once, then drive T: on the temporary directory where
# the tests' shared directories lie. Z: maps the whole root, and wine asks the device under it
# for a volume label that a container denies, printing a note of its own that would land in
# the stations' output; T: is a drive like the mapped share of an office PC.
set -euo pipefail
: "${WINEPREFIX:?}" "${TALVORIX_LAUNCHER:?}"
# shellcheck disable=SC2086  # the launcher may be several words
$TALVORIX_LAUNCHER wineboot -i >/dev/null 2>&1
ln -sfn "${TMPDIR:-/tmp}" "$WINEPREFIX/dosdevices/t:"
# The first program after the set-up finds the prefix ready.
$TALVORIX_LAUNCHER cmd /c exit 0 >/dev/null 2>&1
# The prefix's wineserver saves the registry as it exits: wait for that, so that the tests'
# copies of the prefix start from complete registry files.
server="$(command -v "${TALVORIX_LAUNCHER##* }" | sed 's/wine64$/wineserver64/')"
[ -x "$server" ] || server=wineserver
"$server" -w || true
