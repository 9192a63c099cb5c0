#!/usr/bin/env bash
# Installs the packages made by make-deb.sh into a fresh Debian root and runs them there:
#   root-install.sh DEB_DIR [BASE_ROOT]
# The base root (debian-root.sh, cached) stays untouched: the install goes into an overlay on
# top of it, or into a copy where overlays cannot be mounted. dpkg installs each package and
# apt pulls its dependencies from the mirror; then its program must answer --version from
# /usr/bin. The station goes first, alone, and must bring no SDL2 with it, as on a PC without a
# display. Exit 77 (skipped) when no root can be made or the mirror cannot be reached.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
debs=("$1/talvorix_"*.deb "$1/miralto_"*.deb)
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
mount -t proc proc "$root/proc" || fail "cannot mount /proc in the root"
mounts+=("$root/proc")
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "${debs[@]}" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }

in_root apt-get update -qq >"$tmp/update.log" 2>&1 || { cat "$tmp/update.log" >&2; skip "apt-get update cannot reach the mirror"; }
# The root has none of the libraries yet: dpkg alone must refuse for want of them, and apt
# must then install them.
install_package() {  # PACKAGE DEB
  local package="$1" deb="$2" status out
  in_root dpkg -i "/tmp/$(basename "$deb")" >"$tmp/dpkg.log" 2>&1 &&
    echo "note: dpkg installed $package without pulling anything (the root had every library)"
  in_root apt-get install -y -qq --no-install-recommends -f >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/dpkg.log" "$tmp/apt.log" >&2; fail "apt-get could not complete the install of $package"; }
  # shellcheck disable=SC2016 # dpkg-query's own fields, not the shell's
  status="$(in_root dpkg-query -W -f='${Status}' "$package")"
  [ "$status" = "install ok installed" ] || fail "$package status: $status"
  [ "$(in_root sh -c "command -v $package")" = "/usr/bin/$package" ] ||
    fail "$package is not /usr/bin/$package"
  out="$(in_root "/usr/bin/$package" --version </dev/null 2>&1)" ||
    fail "$package --version exited $?: $out"
  grep -q '1\.61' <<<"$out" || fail "$package --version printed: $out"
  echo "$package --version in the fresh root: $out"
  echo "$package installed with $(grep -c '^Setting up' "$tmp/apt.log") packages set up by apt"
}

install_package talvorix "${debs[0]}"
# shellcheck disable=SC2016 # dpkg-query's own fields, not the shell's
sdl="$(in_root dpkg-query -W -f='${Package} ${Status}\n' 'libsdl2*' 2>/dev/null | grep 'ok installed' || true)"
[ -z "$sdl" ] || fail "installing talvorix brought SDL2: $sdl"
install_package miralto "${debs[1]}"
in_root dpkg -L miralto | grep -qx /usr/share/doc/miralto/Hershey-fonts.txt ||
  fail "the Hershey acknowledgement is not installed"
