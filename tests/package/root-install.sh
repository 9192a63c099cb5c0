#!/usr/bin/env bash
# Installs the package made by make-deb.sh into a fresh Debian root and runs it there:
#   root-install.sh DEB_DIR [BASE_ROOT]
# The base root (debian-root.sh, cached) stays untouched: the install goes into an overlay on
# top of it, or into a copy where overlays cannot be mounted. dpkg installs the package and
# apt pulls its dependencies from the mirror; then both programs must answer --version from
# /usr/bin. Exit 77 (skipped) when no root can be made or the mirror cannot be reached.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
deb="$(ls "$1"/*.deb)"
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: installing into a Debian root needs root" >&2; exit 77; fi
base="$("$here/debian-root.sh" ${2:+"$2"})"
rc=$?
[ $rc -eq 0 ] || exit $rc

tmp="$(mktemp -d /var/tmp/talvorix-root.XXXXXX)"
root="$tmp/root"
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"; done
  # Remove the tree only once nothing is mounted inside it any more.
  if ! grep -q " $tmp" /proc/self/mounts; then rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

mkdir -p "$root" "$tmp/upper" "$tmp/work"
if mount -t overlay overlay -o "lowerdir=$base,upperdir=$tmp/upper,workdir=$tmp/work" "$root" 2>/dev/null; then
  mounts+=("$root")
else
  cp -a "$base/." "$root/" || fail "cannot copy $base"
fi
chroot "$root" /bin/true 2>/dev/null || skip "chroot is not permitted here"
mount -t proc proc "$root/proc" && mounts+=("$root/proc") || fail "cannot mount /proc in the root"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }

in_root apt-get update -qq >"$tmp/update.log" 2>&1 || { cat "$tmp/update.log" >&2; skip "apt-get update cannot reach the mirror"; }
# The root has none of the libraries yet: dpkg alone must refuse for want of them, and apt
# must then install them.
in_root dpkg -i "/tmp/$(basename "$deb")" >"$tmp/dpkg.log" 2>&1 &&
  echo "note: dpkg installed without pulling anything (the root already had every library)"
in_root apt-get install -y -qq --no-install-recommends -f >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/dpkg.log" "$tmp/apt.log" >&2; fail "apt-get could not complete the install"; }
status="$(in_root dpkg-query -W -f='${Status}' talvorix)"
[ "$status" = "install ok installed" ] || fail "talvorix status: $status"
for prog in talvorix miralto; do
  [ "$(in_root sh -c "command -v $prog")" = "/usr/bin/$prog" ] || fail "$prog is not /usr/bin/$prog"
  out="$(in_root "/usr/bin/$prog" --version </dev/null 2>&1)" || fail "$prog --version exited $?: $out"
  grep -q '1\.61' <<<"$out" || fail "$prog --version printed: $out"
  echo "$prog --version in the fresh root: $out"
done
in_root dpkg -L talvorix | grep -qx /usr/share/doc/talvorix/Hershey-fonts.txt ||
  fail "the Hershey acknowledgement is not installed"
echo "installed in a fresh root with: $(grep -c '^Setting up' "$tmp/apt.log") packages set up by apt"
