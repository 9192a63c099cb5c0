#!/usr/bin/env bash
# The kernel of the network-drive harness's virtual PCs: Debian's own, unpacked from its package
# (never installed on this machine), with its modules indexed, and a busybox initramfs that
# mounts the host's root over 9p and hands over to tests/netfs/vm-init.sh.
#
#   vm-kernel.sh     prints, as shell assignments, kernel=, initrd=, modules= (the root that holds
#                    lib/modules) and version=, preparing them first where they are not yet there
#
# Everything lives in ${TVX_VM_CACHE:-~/.cache/talvorix-vm}, one directory per kernel version,
# beside the Windows builds' cache; a lock keeps two harnesses from preparing it at once. Exit
# code 77: the machine cannot (no apt package of the kernel, no busybox-static or kmod).
set -euo pipefail

readonly SKIP=77
cache="${TVX_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/talvorix-vm}"
log() { echo "vm-kernel: $*" >&2; }
skip() { log "skipped: $*"; exit "$SKIP"; }

for tool in dpkg-deb depmod modprobe cpio gzip apt-get apt-cache flock; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
busybox=/bin/busybox
file -b "$busybox" 2>/dev/null | grep -q 'statically linked' || skip "no static busybox (busybox-static)"

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock -w 600 9 || { log "the cache's lock was not free within 600 s"; exit 1; }

# The package that linux-image-amd64 depends on, e.g. linux-image-6.1.0-61-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'
}

package="$(kernel_package)"
if [ -z "$package" ]; then
  apt-get update -qq >&2 2>/dev/null || true
  package="$(kernel_package)"
fi
if [ -z "$package" ]; then
  # Without the package lists, a kernel prepared before serves.
  ready="$(find "$cache" -mindepth 2 -maxdepth 2 -name ready -printf '%h\n' 2>/dev/null | sort | tail -1)"
  [ -n "$ready" ] || skip "apt knows no linux-image-amd64 and the cache holds no kernel"
  version="${ready##*/}"
else
  version="${package#linux-image-}"
fi
dir="$cache/$version"

# The modules that the initramfs loads to reach the root: the 9p file system over virtio and the
# NIC. Printed in load order, dependencies first, without repeats.
boot_modules() {
  local m
  for m in virtio_pci 9pnet_virtio 9p virtio_net; do
    modprobe -d "$dir/root" -S "$version" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
  done | awk '!seen[$0]++'
}

prepare() {
  local work deb
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && apt-get download -q "$package" >&2 2>&1) || { log "apt-get download $package failed"; exit 1; }
  deb="$(ls "$dir"/debs/*.deb)"
  dpkg-deb -x "$deb" "$dir/root"
  rm -rf "$dir/debs"
  depmod -b "$dir/root" "$version"
  work="$(mktemp -d)"
  mkdir -p "$work"/{bin,dev,proc,sys,newroot,modules}
  cp "$busybox" "$work/bin/busybox"
  local m n=0
  while read -r m; do
    n=$((n + 1))
    cp "$m" "$work/modules/$(printf '%02d' "$n")-${m##*/}"
  done < <(boot_modules)
  cat >"$work/init" <<'EOF'
#!/bin/busybox sh
# Loads the modules of the root's path, mounts the host's root (read-only, over 9p) and starts
# the init that the kernel's command line names (tvx.init=PATH), with its tvx.conf=PATH.
/bin/busybox mkdir -p /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in /modules/*.ko; do insmod "$m" || echo "tvx: insmod $m failed"; done
init="" conf=""
for word in $(cat /proc/cmdline); do
  case "$word" in tvx.init=*) init="${word#tvx.init=}" ;; tvx.conf=*) conf="${word#tvx.conf=}" ;; esac
done
if ! mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=none root /newroot; then
  echo "tvx: the root did not mount over 9p"; poweroff -f
fi
umount /proc /sys /dev
exec switch_root /newroot /bin/bash "$init" "$conf"
EOF
  chmod +x "$work/init"
  (cd "$work" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.gz"
  rm -rf "$work"
  touch "$dir/ready"
  log "prepared $version in $dir"
}

[ -e "$dir/ready" ] || prepare
echo "kernel=$(ls "$dir"/root/boot/vmlinuz-*)"
echo "initrd=$dir/initrd.gz"
echo "modules=$dir/root"
echo "version=$version"
