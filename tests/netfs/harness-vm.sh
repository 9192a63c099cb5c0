#!/usr/bin/env bash
# shellcheck disable=SC2154 # prefix, net, pcs and the other globals come from harness.sh
# The virtual PCs of the network-drive harness, sourced by harness.sh (not run on its own): QEMU VMs (TCG, 1 vCPU,
# 512 MB) running Debian's own kernel (vm-kernel.sh), whose root is the host's, read-only over
# 9p, with tmpfs for what they write (vm-init.sh). Each has one virtio NIC, a tap device on the
# LAN's bridge, the PC's address and host name, and an sshd like every other PC's. The drives of
# the kernel's own clients live on them:
#
#   cifs   the harness's smbd on the server, `mount -t cifs` (SMB 3.1.1) on every PC
#   nfs3   the kernel's nfsd in a server VM (address .2), NFSv3 mounts (locks through NLM)
#   nfs4   the same server, NFSv4.2 mounts
#
# The host reaches the VMs from a control namespace of its own (address .9), so that a partition
# between a PC and the server leaves the harness's ssh to the PC alone.

readonly ns_ctl="${prefix}-ctl"
readonly ctl_ip="${net}.9"
readonly nfs_server_ip="${net}.2"
# Seconds a VM may take from its start to its sshd; TCG on a busy machine is slow.
readonly vm_boot_timeout="${TVX_VM_BOOT_TIMEOUT:-180}"
here_vm="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly here_vm

is_vm_drive() { case "$1" in cifs | nfs3 | nfs4) return 0 ;; esac; return 1; }
on_vms() { is_vm_drive "$(drive "$1")"; }

# The address of the file server that the PCs mount.
file_server_ip() { case "$(drive "$1")" in nfs3 | nfs4) echo "$nfs_server_ip" ;; *) echo "$server_ip" ;; esac; }

vm_check() {
  command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (qemu-system-x86)"
  [ -c /dev/net/tun ] || skip "no /dev/net/tun for the VMs' NICs"
  local out rc
  out="$("$here_vm/vm-kernel.sh")"
  rc=$?
  [ "$rc" -eq "$SKIP" ] && skip "no kernel for the virtual PCs"
  [ "$rc" -eq 0 ] || die "the virtual PCs' kernel could not be prepared"
  printf '%s\n' "$out" >"$1/run/vm-kernel"
}

vm_kernel_value() { sed -n "s/^$2=//p" "$1/run/vm-kernel"; }

# The control namespace, wired to the bridge like a PC.
ctl_up() {
  make_ns "$ns_ctl"
  wire "$ns_ctl" "$ctl_ip" ctl
}

# The sshd configuration of a VM: the PC's, with its pid file and log in the VM's own /run.
vm_sshd_config() {
  local dir="$1" name="$2" ip="$3" share="$4" key="$1/keys/pc_host_ed25519"
  sed -e "s|^ListenAddress .*|ListenAddress $ip:22|" -e "s|^HostKey .*|HostKey $key|" \
    -e "s|^PidFile .*|PidFile /run/sshd.pid|" -e '/^Subsystem/d' "$dir/run/sshd_config" \
    >"$dir/run/sshd-$name.config"
  echo "SetEnv TVX_SHARE=$share TVX_PC=${name#pc}" >>"$dir/run/sshd-$name.config"
}

# Starts VM $2 (pc1.., or srv) with address $3 and role $4 (pc or nfs-server); does not wait.
vm_start() {
  local dir="$1" name="$2" ip="$3" role="$4" tap="tap-$2" accel="${TVX_VM_ACCEL:-tcg}"
  local conf="$dir/run/vm-$name.conf" console="$dir/run/console-$name.log"
  ip -n "$ns_switch" tuntap add dev "$tap" mode tap || die "tap for $name failed"
  ip -n "$ns_switch" link set "$tap" master br0
  ip -n "$ns_switch" link set "$tap" up
  {
    echo "name=$name"
    echo "ip=$ip"
    echo "net=$net"
    echo "modules=$(vm_kernel_value "$dir" modules)"
    echo "sshd=$dir/run/sshd-$name.config"
    echo "role=$role"
    echo "export=$dir/export"
    echo "hosts=$dir/run/hosts"
  } >"$conf"
  : >"$console"
  # The same MAC at every start: a PC started again is at once reachable at the address that the
  # others' neighbour tables hold.
  local mac
  mac="$(printf '52:54:00:%02x:%02x:01' "$instance" "${ip##*.}")"
  nsenter --net="/run/netns/$ns_switch" -- qemu-system-x86_64 -accel "$accel" -cpu max -m 512 -smp 1 \
    -nodefaults -no-user-config -display none -no-reboot -daemonize \
    -pidfile "$dir/run/qemu-$name.pid" -serial "file:$console" \
    -kernel "$(vm_kernel_value "$dir" kernel)" -initrd "$(vm_kernel_value "$dir" initrd)" \
    -append "console=ttyS0 panic=-1 tvx.init=$here_vm/vm-init.sh tvx.conf=$conf" \
    -virtfs "local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap" \
    -netdev "tap,id=lan,ifname=$tap,script=no,downscript=no" -device "virtio-net-pci,netdev=lan,mac=$mac" \
    </dev/null >"$dir/run/qemu-$name.log" 2>&1 ||
    die "qemu for $name did not start: $(tail -3 "$dir/run/qemu-$name.log")"
}

# Waits for VM $2's "ready"; a VM that is not ready in time is ended, with its console's last lines.
vm_wait() {
  local dir="$1" name="$2" console="$1/run/console-$2.log" start=$SECONDS
  while [ $((SECONDS - start)) -lt "$vm_boot_timeout" ]; do
    if grep -q '^tvx: ready' "$console" 2>/dev/null; then
      log "$name booted in $((SECONDS - start)) s"
      return 0
    fi
    if grep -q '^tvx: ' "$console" 2>/dev/null && ! pid_file_alive "$dir/run/qemu-$name.pid" qemu-system-x86; then
      break
    fi
    sleep 0.2
  done
  local what="did not boot within ${vm_boot_timeout} s"
  pid_file_alive "$dir/run/qemu-$name.pid" qemu-system-x86 || what="stopped before it was ready"
  vm_stop "$dir" "$name"
  die "$name $what; its console's last lines:
$(tail -15 "$console" | tr -d '\r')"
}

vm_stop() {
  end_pid_file "$1/run/qemu-$2.pid" qemu-system-x86
  ip -n "$ns_switch" link del "tap-$2" 2>/dev/null
  return 0
}

vms_down() {
  local f name
  # The host's PCs beside the VMs (vm_wine_pc): their smbnetfs ends with the LAN.
  for f in "$1"/run/host-pc*; do
    [ -e "$f" ] || continue
    end_pid_file "$1/run/smbnetfs-${f##*/host-}.pid" smbnetfs
  done
  for f in "$1"/run/qemu-*.pid; do
    [ -e "$f" ] || continue
    name="${f##*/qemu-}"
    vm_stop "$1" "${name%.pid}" &
  done
  wait
}

# Runs the shell command $3 on the VM at address $2, from the control namespace, for at most
# step_timeout seconds.
vm_ssh() {
  local dir="$1" ip="$2"
  shift 2
  timeout "$step_timeout" nsenter --net="/run/netns/$ns_ctl" -- ssh -F "$dir/keys/ssh_config" "root@$ip" -- "$@"
}

# Boots the LAN's VMs in parallel: the PCs, and for NFS the server.
vms_up() {
  local dir="$1" n
  {
    printf '127.0.0.1 localhost\n%s server\n' "$(file_server_ip "$dir")"
    for n in $(seq "$pcs"); do echo "$(pc_ip "$n") $(pc_host "$n")"; done
  } >"$dir/run/hosts"
  if [ "$(file_server_ip "$dir")" = "$nfs_server_ip" ]; then
    mkdir -p "$dir/export"
    echo "$nfs_server_ip $(cut -d' ' -f1,2 "$dir/keys/pc_host_ed25519.pub")" >>"$dir/keys/known_hosts"
    vm_sshd_config "$dir" srv "$nfs_server_ip" "$dir/export"
    vm_start "$dir" srv "$nfs_server_ip" nfs-server
  fi
  for n in $(seq "$pcs"); do vm_start "$dir" "pc$n" "$(pc_ip "$n")" pc; done
  [ -e "$dir/run/qemu-srv.pid" ] && vm_wait "$dir" srv
  for n in $(seq "$pcs"); do vm_wait "$dir" "pc$n"; done
}

# The mount options of a kernel client per mode: coherent is the README's advice, defaults the
# client's own caching.
vm_mount_options() {
  local kind="$1" mode="$2"
  case "$kind:$mode" in
    cifs:coherent) echo "vers=3.1.1,cache=none,actimeo=0" ;;
    cifs:defaults) echo "vers=3.1.1" ;;
    nfs3:coherent) echo "vers=3,noac,lookupcache=none" ;;
    nfs3:defaults) echo "vers=3" ;;
    nfs4:coherent) echo "vers=4.2,noac,lookupcache=none" ;;
    nfs4:defaults) echo "vers=4.2" ;;
    *:*,*) echo "$mode" ;;  # the options themselves, for the tests of each one
    *) die "unknown mount mode $mode for $kind" ;;
  esac
}

vm_mount_pc() {
  local dir="$1" n="$2" mode="$3" mnt="$1/mnt/pc$2" kind srv opts cmd
  kind="$(drive "$dir")"
  srv="$(file_server_ip "$dir")"
  opts="$(vm_mount_options "$kind" "$mode")" || exit 1
  case "$kind" in
    # The password is read from the harness's key directory in the VM, never passed on a
    # command line of the host.
    cifs) cmd="mount -t cifs -o \"$opts,ip=$srv,username=root,password=\$(cat $dir/keys/smb_password)\" //$srv/share $mnt" ;;
    nfs3) cmd="mount -t nfs -o $opts $srv:$dir/export $mnt" ;;
    nfs4) cmd="mount -t nfs -o $opts $srv:/ $mnt" ;;
  esac
  echo "$mode" >"$dir/run/mode-pc$n"
  vm_ssh "$dir" "$(pc_ip "$n")" "umount -l $mnt 2>/dev/null; $cmd" ||
    die "$kind did not mount on pc$n (-o $opts)"
}

vm_unmount_pc() {
  local dir="$1" n="$2"
  pid_file_alive "$dir/run/qemu-pc$n.pid" qemu-system-x86 &&
    vm_ssh "$dir" "$(pc_ip "$n")" "umount -l $dir/mnt/pc$n" 2>/dev/null
  rm -f "$dir/run/mode-pc$n"
  return 0
}

# Runs CMD on VM PC $2 in the caller's current directory (the same path there) with the caller's
# TALVORIX_* variables: what a station started on the PC needs.
vm_run() {
  local dir="$1" n="$2" remote var
  shift 2
  remote="cd $(printf '%q' "$PWD") && exec env"
  # TVX_TAG names the program's pid file on the PC: `signal` finds it there.
  if [[ "${TVX_TAG:-}" =~ ^[A-Za-z0-9_-]+$ ]]; then remote="echo \$\$ >/run/tvx-proc-$TVX_TAG.pid && $remote"; fi
  while IFS= read -r var; do
    remote+=" $(printf '%q' "$var=${!var}")"
  done < <(compgen -e | grep -E '^TALVORIX_[A-Z0-9_]+$')
  remote+="$(printf ' %q' "$@")"
  exec nsenter --net="/run/netns/$ns_ctl" -- ssh -F "$dir/keys/ssh_config" "root@$(pc_ip "$n")" -- "$remote"
}

# Partitions VM PC $2 from the file server on the bridge: its ssh from the control namespace
# stays.
vm_partition_pc() {
  local dir="$1" n="$2" srv
  srv="$(file_server_ip "$dir")"
  printf 'table bridge tvx_partition_pc%s {\n chain forward_pc {\n  type filter hook forward priority 0; policy accept;\n  iifname "tap-pc%s" ip daddr %s drop\n  oifname "tap-pc%s" ip saddr %s drop\n }\n}\n' \
    "$n" "$n" "$srv" "$n" "$srv" | in_ns "$ns_switch" nft -f - || die "nft failed"
}

vm_heal_pc() {
  in_ns "$ns_switch" nft delete table bridge "tvx_partition_pc$2" 2>/dev/null
  return 0
}

# The NFS server's export, copied to DIR/share: the host has no NFS client, and the tests read
# the share's files from there (a snapshot: a test that watches the share polls through copies).
vm_pull_share() {
  local dir="$1"
  rm -rf "$dir/share.new"
  mkdir -p "$dir/share.new"
  # Stations may be at work: a file that changes or goes while tar reads it is no failure (tar's
  # exit code 1).
  vm_ssh "$dir" "$nfs_server_ip" "tar -C $dir/export --ignore-failed-read --warning=none -cf - .; [ \$? -le 1 ]" |
    tar -C "$dir/share.new" -xf - || die "the export could not be copied"
  rm -rf "$dir/share"
  mv "$dir/share.new" "$dir/share"
}

# Sends signal $4 (a number) to the program that `run` started on VM PC $2 under TVX_TAG $3.
vm_signal() {
  local dir="$1" n="$2" tag="$3" sig="$4"
  [[ "$tag" =~ ^[A-Za-z0-9_-]+$ && "$sig" =~ ^[0-9]+$ ]] || die "bad tag or signal"
  vm_ssh "$dir" "$(pc_ip "$n")" "kill -$sig \$(cat /run/tvx-proc-$tag.pid)"
}

# A Windows PC of the host beside the virtual PCs of a cifs LAN: PC $2, numbered past them, in
# network and UTS namespaces of its own on the LAN's bridge like the PCs of the FUSE drives, with
# the share mounted through smbnetfs (coherent) and a wine prefix whose drive S: is that mount.
# wine has no SMB client of its own: the Windows station reads the host's FUSE mount of the same
# share that the VMs' cifs clients mount. Prints the PC's directory of the share, then the prefix.
vm_wine_pc() {
  local dir="$1" n="$2" share
  [ "$(drive "$dir")" = cifs ] || die "a Windows PC of the host joins a cifs LAN only"
  if ! [[ "$n" =~ ^[0-9]+$ ]] || [ "$n" -le "$pcs" ] || [ "$n" -gt 240 ]; then
    die "the host's PC must be numbered past the $pcs virtual PCs"
  fi
  make_ns "$(pc_ns "$n")"
  wire "$(pc_ns "$n")" "$(pc_ip "$n")" "pc$n"
  touch "$(pc_uts "$dir" "$n")"
  unshare --uts="$(pc_uts "$dir" "$n")" hostname "$(pc_host "$n")" || die "UTS namespace for pc$n failed"
  : >"$dir/run/host-pc$n"
  mkdir -p "$dir/mnt/pc$n"
  smb_mount_pc "$dir" "$n" coherent
  # down() takes a mode file of a cifs LAN for a VM's mount; this one ends through vms_down.
  rm -f "$dir/run/mode-pc$n"
  share="$dir/mnt/pc$n/$server_ip/share"
  for _ in $(seq $((step_timeout * 10))); do
    timeout 5 test -d "$share" && break
    sleep 0.1
  done
  timeout 5 test -d "$share" || die "smbnetfs on pc$n shows no share"
  wine_pc "$dir" "$n" >/dev/null
  ln -sfn "$share" "$(cat "$dir/run/wineprefix-pc$n")/dosdevices/s:"
  echo "$share"
  cat "$dir/run/wineprefix-pc$n"
}
