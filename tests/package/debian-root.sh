#!/usr/bin/env bash
# Makes (once) and prints the path of a minimal Debian root for the package tests:
#   debian-root.sh [DIR]      (default /var/cache/talvorix-test-chroot)
# The root is built with debootstrap from the apt mirror this machine already uses, for this
# machine's release, and reused while its completion mark names that release. Exit 77 when no
# root can be made (no debootstrap, no mirror, no network), so that callers can skip instead of
# fail.
set -uo pipefail
root="${1:-/var/cache/talvorix-test-chroot}"
skip() { echo "debian-root: $*" >&2; exit 77; }
mkdir -p "$(dirname "$root")" 2>/dev/null || skip "cannot create $(dirname "$root")"
# One builder at a time: a second test run waits here and then finds the root complete.
exec 9>"$root.lock" || skip "cannot lock $root.lock"
flock 9
# shellcheck disable=SC1091 # the release file of the machine that runs this, not of the tree
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$suite" ] || skip "no release code name in /etc/os-release"
# The mark names the release, so that a root of an older release is made afresh.
if [ "$(cat "$root/.talvorix-root-complete" 2>/dev/null)" = "$suite" ]; then
  echo "$root"
  exit 0
fi
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
[ "$(id -u)" -eq 0 ] || skip "building a Debian root needs root"

# The mirror of the Debian main archive this machine's apt uses: deb822 "URIs:" lines and
# one-line "deb URL suite ..." entries, the first one that names a debian archive and not
# the security one.
mirror_url() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -n -e 's/^[[:space:]]*URIs:[[:space:]]*//p' \
           -e 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' "$f"
  done | tr ' ' '\n' | grep -E '/debian/?$' | grep -v security | head -n1
}
mirror="$(mirror_url)"
[ -n "$mirror" ] || skip "no Debian mirror found in /etc/apt/sources.list*"

# Build beside the final place and rename, so that an interrupted run never leaves a root that
# looks complete.
work="$root.partial.$$"
rm -rf "$work"
log="$(mktemp)"
if ! debootstrap --variant=minbase "$suite" "$work" "$mirror" >"$log" 2>&1; then
  tail -n 5 "$log" >&2
  rm -rf "$work" "$log"
  skip "debootstrap $suite from $mirror failed"
fi
rm -f "$log"
echo "$suite" >"$work/.talvorix-root-complete"
rm -rf "$root"
mv "$work" "$root"
echo "$root"
