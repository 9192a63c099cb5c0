#!/usr/bin/env bash
# A small LAN on one machine: a file server and several PCs in network namespaces, each PC with
# its own sshfs mount of the server's share, so every PC sees the share through its own link and
# its own client cache, as on a real network drive. Each PC also has a UTS namespace of its own
# with the host name pcN, so that what a station says of its host tells the PCs apart.
#
#   harness.sh up DIR [DRIVE]         build the LAN and mount the share on every PC (coherent);
#                                     DRIVE is sshfs (default), smb (smbd and smbnetfs),
#                                     gluster (glusterd, one brick, FUSE clients) or gluster-dr
#                                     (three servers, a distributed-replicated 2 x 3 volume),
#                                     or, on virtual PCs (harness-vm.sh), the kernel's clients:
#                                     cifs (smbd, SMB 3.1.1), nfs3 or nfs4 (nfsd in a server VM)
#   harness.sh down DIR               unmount, end the processes that `up` started, remove the LAN
#   harness.sh mount DIR PC [MODE]    (re)mount the share on PC; MODE coherent|no-direct-io|defaults
#                                     (SMB: coherent|defaults, the latter smbnetfs's own caching)
#   harness.sh unmount DIR PC         lazy unmount of PC's share, ends its sshfs
#   harness.sh partition DIR PC       drop all traffic between PC and the server (nftables)
#   harness.sh heal DIR PC            remove that partition
#   harness.sh slow DIR PC DELAY      put PC on a slow link: DELAY as wirefilter's -d, e.g. LR20+5
#   harness.sh cut DIR SERVER         cut GlusterFS server SERVER (1 to 3) off the LAN (nftables)
#   harness.sh mend DIR SERVER        put it back
#   harness.sh pdsh DIR PC ARGS...    run pdsh -R ssh ARGS on PC with the LAN's keys: every PC has
#                                     an sshd (root by key only) and the host names pc1..pcN
#   harness.sh exec DIR PC CMD...     run CMD in PC's network and UTS namespaces (the host's
#                                     mount namespace); on a virtual PC over ssh
#   harness.sh run DIR PC CMD...      the same, on a virtual PC in the caller's directory and with
#                                     its TALVORIX_* variables
#   harness.sh pull DIR               copy the NFS server VM's export to DIR/share
#   harness.sh signal DIR PC TAG SIG  send signal SIG to what `run` started on a virtual PC with
#                                     TVX_TAG=TAG
#   harness.sh vm-start DIR PC|srv    start a virtual PC (or the NFS server VM) and wait for it
#   harness.sh vm-stop DIR PC|srv     end it
#   harness.sh info DIR               print the names and paths as shell assignments
#   harness.sh wine DIR PC            make PC a Windows PC: a wine prefix of its own with drive S:
#                                     on its mount; prints the prefix
#   harness.sh wine-pc DIR PC         on a cifs LAN: PC (past the VMs) on the host, smbnetfs and
#                                     wine as above; prints its share directory and the prefix
#
# DIR holds every piece of state: keys, the sshd configurations and pid files, the share, the mount
# points and the pid files of the mounts, each GlusterFS server's state; the namespace names are
# derived from its path.
# TVX_INSTANCE (0 to 99, default 0) picks the address block; TVX_PCS (default 3)
# sets the number of PCs. Exit code 77 means the machine cannot host the LAN (no namespaces, no
# FUSE, tools missing): the caller reports the test as skipped.
#
# Addresses: link-local only, 169.254.(100 + instance).1 for the server (.2 and .3 for the other
# GlusterFS servers of gluster-dr) and .(10 + n) for PC n (n up to 240),
# inside namespaces that this script creates. Nothing is configured in the host's own network
# namespace; the bridge lives in a namespace of its own.
set -uo pipefail

readonly SKIP=77
instance="${TVX_INSTANCE:-0}"
pcs="${TVX_PCS:-3}"
case "$instance" in [0-9] | [1-9][0-9]) ;; *) echo "TVX_INSTANCE must be 0 to 99" >&2; exit 2 ;; esac
if ! [[ "$pcs" =~ ^[1-9][0-9]*$ ]] || [ "$pcs" -gt 240 ]; then echo "TVX_PCS must be 1 to 240" >&2; exit 2; fi
# The namespace names come from DIR, so that LANs of different state directories (two build
# trees running the suite at once) never share a name; the addresses live inside them and may.
state_dir="${2:-}"
[ -n "$state_dir" ] && mkdir -p "$state_dir" && state_dir="$(cd "$state_dir" && pwd)"
prefix="tvx-$(printf '%s' "$state_dir" | sha1sum | cut -c1-8)"
readonly prefix
readonly ns_switch="${prefix}-sw"
readonly ns_server="${prefix}-srv"
readonly net="169.254.$((100 + instance))"
readonly server_ip="${net}.1"
# Every step that can touch a network mount or the network is bounded by this many seconds.
readonly step_timeout=20

log() { echo "harness: $*" >&2; }
die() { log "$*"; exit 1; }
skip() { log "skipped: $*"; exit "$SKIP"; }

pc_ns() { echo "${prefix}-pc$1"; }
# Server 1 is the one of every drive; servers 2 and 3 exist only for gluster-dr.
server_ns() { if [ "$1" -eq 1 ]; then echo "$ns_server"; else echo "${prefix}-srv$1"; fi; }
server_ip_of() { echo "${net}.$1"; }
pc_ip() { echo "${net}.$((10 + $1))"; }
pc_host() { echo "pc$1"; }
# The file that holds PC n's UTS namespace (a bind mount of it), under DIR $1.
pc_uts() { echo "$1/run/uts-pc$2"; }

# shellcheck source=tests/netfs/harness-vm.sh
. "$(dirname "${BASH_SOURCE[0]}")/harness-vm.sh"

# --- small helpers -------------------------------------------------------------------------------

# True when the process with the pid in file $1 is alive and its command is $2.
pid_file_alive() {
  local file="$1" comm="$2" pid
  [ -s "$file" ] || return 1
  pid="$(cat "$file")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$comm" ]
}

# Ends the process of pid file $1 if it is still the command $2; removes the file.
end_pid_file() {
  local file="$1" comm="$2" pid i
  if pid_file_alive "$file" "$comm"; then
    pid="$(cat "$file")"
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 50); do
      pid_file_alive "$file" "$comm" || break
      sleep 0.1
    done
    pid_file_alive "$file" "$comm" && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$file"
}

# True when $1 is a mount point, read from the mount table: a stat() on a stale FUSE mount can block.
is_mounted() { grep -qs " $1 " /proc/self/mounts; }

in_ns() { local ns="$1"; shift; timeout "$step_timeout" nsenter --net="/run/netns/$ns" -- "$@"; }

# --- preconditions -------------------------------------------------------------------------------

check_machine() {
  local tool
  [ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  local here
  here="$(cd "$(dirname "$0")" && pwd)"
  if [ -x "$here/../../scripts/ensure-packages" ]; then
    timeout 600 "$here/../../scripts/ensure-packages" netfs >&2 || log "could not install packages"
  fi
  for tool in ip nsenter sshfs ssh ssh-keygen nft fusermount3 timeout; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  [ -x /usr/sbin/sshd ] || skip "sshd is missing"
  local probe="${prefix}-probe"
  ip netns del "$probe" 2>/dev/null
  ip netns add "$probe" 2>/dev/null || skip "cannot create network namespaces"
  ip netns del "$probe"
  unshare --uts true 2>/dev/null || skip "cannot create UTS namespaces"
}

# --- the network ---------------------------------------------------------------------------------

make_ns() {
  local ns="$1"
  ip netns add "$ns" || die "ip netns add $ns failed"
  # IPv4 link-local only: no IPv6 addresses, so no traffic to any address but ours.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
  ip -n "$ns" link set lo up
}

# Host namespace $1 gets eth0 with address $2, wired to port $3 of the bridge.
wire() {
  local ns="$1" address="$2" port="$3"
  ip -n "$ns" link add eth0 type veth peer name "$port" netns "$ns_switch" || die "veth for $ns failed"
  ip -n "$ns_switch" link set "$port" master br0
  ip -n "$ns_switch" link set "$port" up
  ip -n "$ns" addr add "$address/24" dev eth0
  ip -n "$ns" link set eth0 up
}

network_up() {
  local servers="$1" vms="$2" n
  make_ns "$ns_switch"
  ip -n "$ns_switch" link add br0 type bridge || die "bridge failed"
  ip -n "$ns_switch" link set br0 up
  make_ns "$ns_server"
  wire "$ns_server" "$server_ip" srv
  for n in $(seq 2 "$servers"); do
    make_ns "$(server_ns "$n")"
    wire "$(server_ns "$n")" "$(server_ip_of "$n")" "srv$n"
  done
  # Virtual PCs bring their own NICs; the host reaches them from a namespace of its own.
  if [ "$vms" = yes ]; then ctl_up; return; fi
  for n in $(seq "$pcs"); do
    make_ns "$(pc_ns "$n")"
    wire "$(pc_ns "$n")" "$(pc_ip "$n")" "pc$n"
  done
}

# Every PC gets a UTS namespace that outlives the command that made it: unshare binds it to a
# file in DIR, and nsenter --uts=FILE enters it.
hosts_up() {
  local dir="$1" n file
  for n in $(seq "$pcs"); do
    file="$(pc_uts "$dir" "$n")"
    touch "$file"
    unshare --uts="$file" hostname "$(pc_host "$n")" || die "UTS namespace for pc$n failed"
  done
}

hosts_down() {
  local f
  for f in "$1"/run/uts-pc*; do
    [ -e "$f" ] || continue
    is_mounted "$f" && umount "$f"
    rm -f "$f"
  done
}

network_down() {
  local ns
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    # The prefix is this DIR's own: every namespace that carries it is this LAN's.
    case "$ns" in "${prefix}-"*) ip netns del "$ns" ;; esac
  done
}

# --- the file server -----------------------------------------------------------------------------

make_keys() {
  local dir="$1"
  mkdir -p "$dir/keys"
  chmod 700 "$dir/keys"
  [ -s "$dir/keys/host_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/keys/host_ed25519" >/dev/null
  [ -s "$dir/keys/client_ed25519" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/keys/client_ed25519" >/dev/null
  cp "$dir/keys/client_ed25519.pub" "$dir/keys/authorized_keys"
  # The PCs check the server's key: only this server's host key is known.
  echo "$server_ip $(cut -d' ' -f1,2 "$dir/keys/host_ed25519.pub")" >"$dir/keys/known_hosts"
  cat >"$dir/keys/ssh_config" <<EOF
Host *
  IdentityFile $dir/keys/client_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $dir/keys/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
  LogLevel ERROR
EOF
}

server_up() {
  local dir="$1" i
  make_keys "$dir"
  mkdir -p "$dir/run" "$dir/share"
  cat >"$dir/run/sshd_config" <<EOF
ListenAddress $server_ip:22
HostKey $dir/keys/host_ed25519
PidFile $dir/run/sshd.pid
AuthorizedKeysFile $dir/keys/authorized_keys
PermitRootLogin prohibit-password
AllowUsers root
PasswordAuthentication no
ChallengeResponseAuthentication no
UsePAM no
StrictModes no
X11Forwarding no
AllowTcpForwarding no
ClientAliveInterval 2
ClientAliveCountMax 3
MaxStartups 50
LogLevel ERROR
Subsystem sftp internal-sftp
EOF
  # sshd insists on its privilege separation directory.
  mkdir -p /run/sshd
  in_ns "$ns_server" /usr/sbin/sshd -f "$dir/run/sshd_config" -E "$dir/run/sshd.log" ||
    die "sshd did not start: $(tail -3 "$dir/run/sshd.log" 2>/dev/null)"
  for i in $(seq 50); do
    pid_file_alive "$dir/run/sshd.pid" sshd && return 0
    sleep 0.1
  done
  die "sshd wrote no pid file"
}

# --- the mounts ----------------------------------------------------------------------------------

mount_options() {
  local mode="$1"
  local resilient="reconnect,ServerAliveInterval=2,ServerAliveCountMax=3"
  case "$mode" in
    coherent) echo "dir_cache=no,direct_io,attr_timeout=0,entry_timeout=0,negative_timeout=0,$resilient" ;;
    no-direct-io) echo "dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0,$resilient" ;;
    defaults) echo "$resilient" ;;
    *) die "unknown mount mode $mode" ;;
  esac
}

unmount_pc() {
  local dir="$1" n="$2" mnt="$1/mnt/pc$2"
  if on_vms "$dir"; then vm_unmount_pc "$dir" "$n"; return; fi
  if is_mounted "$mnt"; then
    timeout "$step_timeout" fusermount3 -uz "$mnt" 2>/dev/null ||
      timeout "$step_timeout" umount -l "$mnt" 2>/dev/null
  fi
  end_pid_file "$dir/run/sshfs-pc$n.pid" sshfs
  end_pid_file "$dir/run/smbnetfs-pc$n.pid" smbnetfs
  end_pid_file "$dir/run/glusterfs-pc$n.pid" glusterfs
  rm -f "$dir/run/mode-pc$n"
}

# Waits until $1 is mounted by the process $2 (which logs to $3).
wait_mounted() {
  local mnt="$1" pid="$2" log="$3" what="$4" i
  for i in $(seq $((step_timeout * 10))); do
    if is_mounted "$mnt"; then return 0; fi
    # Not a check of the command: the child may not have reached its exec yet.
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  die "$what did not mount: $(tail -3 "$log" 2>/dev/null)"
}

drive() { cat "$1/run/drive" 2>/dev/null || echo sshfs; }

mount_pc() {
  local dir="$1" n="$2" mode="${3:-coherent}" mnt="$1/mnt/pc$2" i opts
  unmount_pc "$dir" "$n"
  mkdir -p "$mnt"
  if on_vms "$dir"; then vm_mount_pc "$dir" "$n" "$mode"; return; fi
  if [ "$(drive "$dir")" = smb ]; then smb_mount_pc "$dir" "$n" "$mode"; return; fi
  case "$(drive "$dir")" in gluster | gluster-dr) gluster_mount_pc "$dir" "$n"; return ;; esac
  opts="$(mount_options "$mode")" || exit 1
  # nsenter --net only: the mount must be made in the host's mount namespace so that a program
  # run with `exec` sees it, while its traffic leaves through this PC's link.
  nsenter --net="/run/netns/$(pc_ns "$n")" -- sshfs -f -F "$dir/keys/ssh_config" \
    "root@$server_ip:$dir/share" "$mnt" -o "$opts" \
    </dev/null >"$dir/run/sshfs-pc$n.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/run/sshfs-pc$n.pid"
  echo "$mode" >"$dir/run/mode-pc$n"
  wait_mounted "$mnt" "$pid" "$dir/run/sshfs-pc$n.log" "sshfs on pc$n"
}

# --- the SMB drive: smbd on the server, smbnetfs on every PC -------------------------------------

smb_password() { cat "$1/keys/smb_password"; }

# Coherence: no client may cache what another client changes. With TVX_SMB_LEASES=yes smbd
# grants oplocks and leases as Samba and Windows do by default, for the tests of the kernel
# client's own caching.
smb_caching() {
  if [ "${TVX_SMB_LEASES:-no}" = yes ]; then
    printf '  oplocks = yes\n  level2 oplocks = yes\n  smb2 leases = yes\n  kernel oplocks = no'
  else
    printf '  oplocks = no\n  level2 oplocks = no\n  kernel oplocks = no\n  smb2 leases = no'
  fi
}

smb_up() {
  local dir="$1" s="$1/smb" d i
  { command -v smbd >/dev/null && command -v smbnetfs >/dev/null && command -v smbpasswd >/dev/null; } ||
    skip "samba or smbnetfs is missing"
  # Every state directory of this smbd is inside the harness: it shares nothing with a system Samba.
  for d in private lock state cache pid ncalrpc log binddns; do mkdir -p "$s/$d"; done
  chmod 700 "$s/private"
  [ -s "$dir/keys/smb_password" ] ||
    (umask 077; head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/keys/smb_password")
  cat >"$s/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = $server_ip/24
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  server min protocol = SMB2
  map to guest = never
  private dir = $s/private
  binddns dir = $s/binddns
  lock directory = $s/lock
  state directory = $s/state
  cache directory = $s/cache
  pid directory = $s/pid
  ncalrpc dir = $s/ncalrpc
  log file = $s/log/smbd.log
  max log size = 1000
  log level = 1
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  passdb backend = tdbsam
$(smb_caching)
  strict sync = yes
[share]
  path = $dir/share
  read only = no
EOF
  printf '%s\n%s\n' "$(smb_password "$dir")" "$(smb_password "$dir")" |
    timeout "$step_timeout" smbpasswd -c "$s/smb.conf" -s -a root >/dev/null || die "smbpasswd failed"
  in_ns "$ns_server" smbd -D -s "$s/smb.conf" || die "smbd did not start"
  for i in $(seq 50); do
    pid_file_alive "$s/pid/smbd.pid" smbd && return 0
    sleep 0.1
  done
  die "smbd wrote no pid file: $(tail -3 "$s/log/smbd.log" 2>/dev/null)"
}

# smbnetfs's options per mount mode. Its negative cache takes one failed request as a sign that
# the server is out of reach and fails every request to it with EIO for neg_cache_timeout (3 s
# by default). A stat that meets another PC's removal of the same name (a lock release, a
# rename over a file) fails once, so PCs contending for the lock lost whole seconds: coherent
# shortens that to 1 ms, the least it takes (neg_cache "false" deadlocks smbnetfs at start).
smb_mount_options() {
  local fuse="direct_io,attr_timeout=0,entry_timeout=0,negative_timeout=0"
  case "$1" in
    coherent) echo "$fuse,neg_cache_timeout=1" ;;
    defaults) echo "$fuse" ;;
    *) die "unknown SMB mount mode $1" ;;
  esac
}

smb_mount_pc() {
  local dir="$1" n="$2" mode="$3" mnt="$1/mnt/pc$2" home="$1/smbhome/pc$2" i opts
  opts="$(smb_mount_options "$mode")" || exit 1
  # smbnetfs needs a HOME of its own per PC, and ignores its auth and host lines unless its
  # configuration has mode 0600.
  mkdir -p "$home/.smb"
  (
    umask 077
    printf 'auth "%s" "root" "%s"\nhost "%s" visible=true\nsmb_timeout 5000\n' \
      "$server_ip" "$(smb_password "$dir")" "$server_ip" >"$home/.smb/smbnetfs.conf"
  )
  chmod 600 "$home/.smb/smbnetfs.conf"
  printf '[global]\n  client min protocol = SMB2\n  name resolve order = host\n  disable netbios = yes\n' \
    >"$home/.smb/smb.conf"
  HOME="$home" nsenter --net="/run/netns/$(pc_ns "$n")" -- smbnetfs "$mnt" -f \
    -o "$opts" </dev/null >"$dir/run/smbnetfs-pc$n.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/run/smbnetfs-pc$n.pid"
  echo "$mode" >"$dir/run/mode-pc$n"
  wait_mounted "$mnt" "$pid" "$dir/run/smbnetfs-pc$n.log" "smbnetfs on pc$n"
  # The share appears below the mount as SERVER/SHARE once smbnetfs has logged in.
  for i in $(seq $((step_timeout * 10))); do
    timeout 5 test -d "$(pc_dir "$dir" "$n")" && return 0
    sleep 0.1
  done
  die "smbnetfs on pc$n shows no share: $(tail -3 "$dir/run/smbnetfs-pc$n.log" 2>/dev/null)"
}

# --- the GlusterFS drives: glusterd on one or three servers, a FUSE client per PC ---------------

# Each server's glusterd runs in a mount namespace of its own in which /var/lib/glusterd, /run and
# /var/log/glusterfs are directories of DIR: its peers, volumes, sockets, pid files and logs are
# this LAN's alone, so two LANs (and a glusterd of the machine) can run side by side. The brick
# processes and the self-heal daemon that glusterd starts inherit that namespace, which is how
# tear-down finds them.
gluster_volume() { echo "$prefix"; }
gluster_dir() { echo "$1/gluster/srv$2"; }
gluster_servers() { if [ "$(drive "$1")" = gluster-dr ]; then echo 3; else echo 1; fi; }

# Runs the gluster command line on server $2 of DIR $1: in that glusterd's mount and network
# namespaces, where its socket is, and below its root (entering a mount namespace alone would set
# the root of the namespace, which is not the root of a harness that runs in a chroot).
gcli() {
  local g pid
  g="$(gluster_dir "$1" "$2")"
  shift 2
  pid="$(cat "$g/glusterd.pid" 2>/dev/null)"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  timeout "$step_timeout" nsenter --target "$pid" --mount --net --root --wd -- gluster --mode=script "$@"
}

glusterd_up() {
  local dir="$1" n="$2" g i
  g="$(gluster_dir "$dir" "$n")"
  rm -rf "$g"
  mkdir -p "$g/lib" "$g/run/gluster" "$g/log"
  # The package's option groups (`volume set V group NAME`) stay available.
  [ -d /var/lib/glusterd/groups ] && cp -r /var/lib/glusterd/groups "$g/lib/"
  # shellcheck disable=SC2016 # the inner shell expands its arguments
  in_ns "$(server_ns "$n")" unshare --mount --propagation private sh -c '
    mount --bind "$1/lib" /var/lib/glusterd && mount --bind "$1/run" /run &&
      mount --bind "$1/log" /var/log/glusterfs &&
      exec glusterd -p "$1/glusterd.pid" --log-file="$1/glusterd.log"' glusterd-ns "$g" ||
    die "glusterd on server $n did not start: $(tail -3 "$g/glusterd.log" 2>/dev/null)"
  for i in $(seq 100); do
    if pid_file_alive "$g/glusterd.pid" glusterd && gcli "$dir" "$n" volume list >/dev/null 2>&1; then
      readlink "/proc/$(cat "$g/glusterd.pid")/ns/mnt" >"$g/mnt-ns"
      return 0
    fi
    sleep 0.1
  done
  die "glusterd on server $n does not answer: $(tail -3 "$g/glusterd.log" 2>/dev/null)"
}

# Server 1 takes the others into its pool and waits until they are connected.
gluster_peers() {
  local dir="$1" servers="$2" n i
  for n in $(seq 2 "$servers"); do
    gcli "$dir" 1 peer probe "$(server_ip_of "$n")" >/dev/null || die "peer probe of server $n failed"
  done
  for i in $(seq 200); do
    [ "$(gcli "$dir" 1 pool list 2>/dev/null | grep -c Connected)" -eq "$servers" ] && return 0
    sleep 0.1
  done
  die "the GlusterFS servers did not connect: $(gcli "$dir" 1 pool list 2>&1)"
}

# The bricks of the volume: one on server 1 (the share itself), or 2 x 3 for gluster-dr (every
# replica set spans the three servers, so every file survives the loss of any one of them).
gluster_bricks() {
  local dir="$1" servers="$2" set n
  if [ "$servers" -eq 1 ]; then echo "$server_ip:$dir/share"; return; fi
  for set in 1 2; do
    for n in $(seq "$servers"); do
      mkdir -p "$(gluster_dir "$dir" "$n")/brick$set"
      echo "$(server_ip_of "$n"):$(gluster_dir "$dir" "$n")/brick$set"
    done
  done
}

gluster_up() {
  local dir="$1" servers vol n o
  vol="$(gluster_volume)"
  servers="$(gluster_servers "$dir")"
  { command -v glusterd >/dev/null && command -v gluster >/dev/null && command -v glusterfs >/dev/null; } ||
    skip "glusterfs-server or glusterfs-client is missing"
  for n in $(seq "$servers"); do glusterd_up "$dir" "$n"; done
  gluster_peers "$dir" "$servers"
  local -a bricks replica=()
  mapfile -t bricks < <(gluster_bricks "$dir" "$servers")
  [ "$servers" -gt 1 ] && replica=(replica "$servers")
  # Bricks on the root file system need `force`.
  gcli "$dir" 1 volume create "$vol" "${replica[@]}" "${bricks[@]}" force >/dev/null ||
    die "volume create failed"
  # The performance translators cache and reorder: all of them off.
  for o in quick-read io-cache read-ahead write-behind stat-prefetch open-behind readdir-ahead nl-cache; do
    gcli "$dir" 1 volume set "$vol" "performance.$o" off >/dev/null || die "volume set $o failed"
  done
  # A server that is cut off holds every client's calls until this many seconds have passed; the
  # default of 42 outlasts the stations' 32-second lock budget.
  [ "$servers" -gt 1 ] && gluster_replica_options "$dir" "$vol"
  gcli "$dir" 1 volume start "$vol" >/dev/null || die "volume start failed"
  # With several servers the share that the tests read is a client of its own on server 1.
  if [ "$servers" -gt 1 ]; then
    mkdir -p "$dir/share"
    gluster_client "$dir" "$ns_server" "$dir/share" share
  fi
}

# The options of a replicated volume.
gluster_replica_options() {
  local dir="$1" vol="$2" o
  # A server that is cut off holds every client's calls until network.ping-timeout has passed;
  # its default of 42 s outlasts the stations' 32-second lock budget.
  # The stations race to make and remove the lock directory from every PC. With the heals left
  # to the self-heal daemon, the volume's root soon has every brick blaming the others for
  # entry changes (a split-brain), and every call there fails with ENOTCONN until the daemon
  # heals it, some 9 s later: 24 stations then time out on the lock. So each client heals what
  # it finds at once, and a split-brain goes to the copy changed last.
  for o in network.ping-timeout=5 cluster.entry-self-heal=on cluster.metadata-self-heal=on \
    cluster.data-self-heal=on cluster.favorite-child-policy=mtime; do
    gcli "$dir" 1 volume set "$vol" "${o%%=*}" "${o#*=}" >/dev/null || die "volume set $o failed"
  done
}

# A FUSE client in network namespace $2 mounts the volume at $3; its pid and log are named $4.
gluster_client() {
  local dir="$1" ns="$2" mnt="$3" name="$4"
  nsenter --net="/run/netns/$ns" -- glusterfs --volfile-server="$server_ip" \
    --volfile-id="$(gluster_volume)" --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 \
    --direct-io-mode=enable -N --log-file="$dir/run/glusterfs-$name.log" "$mnt" \
    </dev/null >/dev/null 2>&1 &
  local pid=$!
  echo "$pid" >"$dir/run/glusterfs-$name.pid"
  wait_mounted "$mnt" "$pid" "$dir/run/glusterfs-$name.log" "glusterfs on $name"
}

gluster_mount_pc() {
  local dir="$1" n="$2"
  echo gluster >"$dir/run/mode-pc$n"
  gluster_client "$dir" "$(pc_ns "$n")" "$dir/mnt/pc$n" "pc$n"
}

# Every process whose mount namespace is server $2's: its glusterd, bricks and self-heal daemon.
gluster_processes() {
  local ns p
  ns="$(cat "$(gluster_dir "$1" "$2")/mnt-ns" 2>/dev/null)"
  [ -n "$ns" ] || return 0
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$ns" ] && echo "${p#/proc/}"
  done
}

# Ends the processes of server $2 (TERM, then KILL after 5 s).
end_gluster_server() {
  local dir="$1" n="$2" i
  local -a pids
  mapfile -t pids < <(gluster_processes "$dir" "$n")
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for i in $(seq 50); do
    [ -z "$(gluster_processes "$dir" "$n")" ] && return 0
    sleep 0.1
  done
  mapfile -t pids < <(gluster_processes "$dir" "$n")
  [ ${#pids[@]} -gt 0 ] && kill -KILL "${pids[@]}" 2>/dev/null
  return 0
}

gluster_down() {
  local dir="$1" n
  [ -d "$dir/gluster" ] || return 0
  if [ -d "$dir/gluster/srv2" ] && is_mounted "$dir/share"; then
    timeout "$step_timeout" umount -l "$dir/share" 2>/dev/null
  fi
  end_pid_file "$dir/run/glusterfs-share.pid" glusterfs
  for n in 1 2 3; do
    [ -d "$(gluster_dir "$dir" "$n")" ] && end_gluster_server "$dir" "$n"
  done
  # Nothing of this LAN's GlusterFS stays: state, bricks and their attributes.
  rm -rf "$dir/gluster"
}

# Server $2 loses its link: every packet to or from it is dropped, as when its cable is pulled.
cut_server() {
  local n="$2"
  [ -d "$(gluster_dir "$1" "$n")" ] || die "no GlusterFS server $n"
  in_ns "$(server_ns "$n")" nft -f - <<EOF || die "nft failed"
table inet tvx_cut {
  chain in { type filter hook input priority 0; policy accept; iifname "eth0" drop; }
  chain out { type filter hook output priority 0; policy accept; oifname "eth0" drop; }
}
EOF
}

mend_server() {
  in_ns "$(server_ns "$2")" nft delete table inet tvx_cut 2>/dev/null
  return 0
}

# The directory in which PC n's stations run.
pc_dir() {
  if on_vms "$1"; then echo "$1/mnt/pc$2"; return; fi
  if [ "$(drive "$1")" = smb ]; then echo "$1/mnt/pc$2/$server_ip/share"; else echo "$1/mnt/pc$2"; fi
}


# --- partitions ----------------------------------------------------------------------------------

partition_pc() {
  local n="$1"
  in_ns "$(pc_ns "$n")" nft -f - <<EOF || die "nft failed"
table inet tvx_partition {
  chain in { type filter hook input priority 0; policy accept; ip saddr $server_ip drop; }
  chain out { type filter hook output priority 0; policy accept; ip daddr $server_ip drop; }
}
EOF
}

heal_pc() {
  local n="$1"
  in_ns "$(pc_ns "$n")" nft delete table inet tvx_partition 2>/dev/null
  return 0
}

# --- a slow link ---------------------------------------------------------------------------------

# The kernel has no netem: the PC's port moves to a bridge of its own with tap A, whose frames
# a VDE hub hands to wirefilter, which delays them onto tap B on the LAN's bridge.
slow_pc() {
  local dir="$1" n="$2" delay="$3" sock="$1/run/vde-pc$2" i
  { command -v vde_switch >/dev/null && command -v wirefilter >/dev/null; } || skip "vde2 is missing"
  local a="slowa$n" b="slowb$n" br="brslow$n"
  ip -n "$ns_switch" link add "$br" type bridge || die "slow bridge failed"
  ip -n "$ns_switch" tuntap add dev "$a" mode tap
  ip -n "$ns_switch" tuntap add dev "$b" mode tap
  ip -n "$ns_switch" link set "pc$n" nomaster
  ip -n "$ns_switch" link set "pc$n" master "$br"
  ip -n "$ns_switch" link set "$a" master "$br"
  ip -n "$ns_switch" link set "$b" master br0
  for i in "$br" "$a" "$b"; do ip -n "$ns_switch" link set "$i" up; done
  rm -rf "$sock"
  in_ns "$ns_switch" vde_switch --daemon --hub --tap "$a" --sock "$sock" \
    --pidfile "$dir/run/vde-pc$n.pid" </dev/null >"$dir/run/vde-pc$n.log" 2>&1 || die "vde_switch failed"
  # wirefilter ends at the end of its input: `sleep infinity |` keeps it open. The session's
  # process group is recorded so that tear-down ends both.
  # shellcheck disable=SC2016 # the inner shell expands $$ and its arguments
  nsenter --net="/run/netns/$ns_switch" -- setsid sh -c \
    'echo $$ >"$1"; sleep infinity | wirefilter -v "$2:tap://$3" -d "$4"' \
    wirefilter-group "$dir/run/wirefilter-pc$n.pgid" "$sock" "$b" "$delay" \
    </dev/null >"$dir/run/wirefilter-pc$n.log" 2>&1 &
  for i in $(seq 50); do
    [ -s "$dir/run/wirefilter-pc$n.pgid" ] && pgrep -g "$(cat "$dir/run/wirefilter-pc$n.pgid")" -x wirefilter >/dev/null && return 0
    sleep 0.1
  done
  die "wirefilter did not start: $(tail -3 "$dir/run/wirefilter-pc$n.log" 2>/dev/null)"
}

slow_down() {
  local dir="$1" f pgid
  for f in "$dir"/run/wirefilter-pc*.pgid; do
    [ -e "$f" ] || continue
    pgid="$(cat "$f")"
    # Only a group that still is the one set-up made: its leader is our sh.
    [[ "$pgid" =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pgid/comm" 2>/dev/null)" = sh ] && kill -TERM -- "-$pgid" 2>/dev/null
    rm -f "$f"
  done
  for f in "$dir"/run/vde-pc*.pid; do
    [ -e "$f" ] && end_pid_file "$f" vde_switch
  done
}

# --- a Windows PC: wine with a prefix of its own -------------------------------------------------

# PC n's wine prefix ($dir/wine/pcN), made inside the PC's network and UTS namespaces, with drive
# S: on the PC's view of the share: wine has no SMB client of its own, so talvorix.exe reads the
# PC's FUSE mount through a drive letter, as on an office PC with a mapped drive.
# TALVORIX_LAUNCHER names wine (default wine64).
wine_pc() {
  local dir="$1" n="$2" wine="${TALVORIX_LAUNCHER:-wine64}" wine_prefix="$1/wine/pc$2"
  mkdir -p "$wine_prefix"
  # shellcheck disable=SC2086  # the launcher may be several words
  WINEPREFIX="$wine_prefix" WINEDEBUG=-all timeout 300 nsenter --net="/run/netns/$(pc_ns "$n")" \
    --uts="$(pc_uts "$dir" "$n")" -- $wine wineboot -i </dev/null >"$dir/run/wineboot-pc$n.log" 2>&1 ||
    die "wineboot on pc$n failed: $(tail -3 "$dir/run/wineboot-pc$n.log")"
  ln -sfn "$(pc_dir "$dir" "$n")" "$wine_prefix/dosdevices/s:"
  echo "$wine_prefix" >"$dir/run/wineprefix-pc$n"
  echo "$wine_prefix"
}

# Ends the wine servers of the LAN's prefixes, which would otherwise keep the mounts busy.
wine_down() {
  local dir="$1" f wine="${TALVORIX_LAUNCHER:-wine64}"
  wine="${wine##* }"  # the launcher's last word is wine itself
  for f in "$dir"/run/wineprefix-pc*; do
    [ -e "$f" ] || continue
    WINEPREFIX="$(cat "$f")" timeout "$step_timeout" "${wine/%wine64/wineserver64}" -k 2>/dev/null ||
      true
    rm -f "$f"
  done
}

# --- many PCs ------------------------------------------------------------------------------------

# Mounts the share on every PC, up to 16 at a time: one by one, 64 GlusterFS clients take a minute.
mount_all() {
  local dir="$1" n pid failed=0
  local -a batch=()
  for n in $(seq "$pcs"); do
    mount_pc "$dir" "$n" coherent &
    batch+=("$!")
    if [ ${#batch[@]} -eq 16 ] || [ "$n" -eq "$pcs" ]; then
      for pid in "${batch[@]}"; do wait "$pid" || failed=1; done
      batch=()
    fi
  done
  [ "$failed" -eq 0 ] || die "the share did not mount on every PC"
}

# Every PC gets an sshd of its own, bound to its address, in its network and UTS namespaces (so
# a command run there names the PC's host) and in the host's mount namespace (so it sees the PC's
# mount of the share). Root may log in by the LAN's client key only; a session finds its PC's
# directory of the share in TVX_SHARE, as a user finds the drive at the same place on each PC,
# and the PC's number in TVX_PC.
pc_sshds_up() {
  local dir="$1" n key="$1/keys/pc_host_ed25519"
  command -v pdsh >/dev/null || log "pdsh is missing: the PCs' sshds are up, but pdsh cannot run"
  [ -s "$key" ] || ssh-keygen -q -t ed25519 -N '' -f "$key" >/dev/null
  for n in $(seq "$pcs"); do
    printf 'Host %s\n  HostName %s\n' "$(pc_host "$n")" "$(pc_ip "$n")" >>"$dir/keys/ssh_config"
    echo "$(pc_host "$n"),$(pc_ip "$n") $(cut -d' ' -f1,2 "$key.pub")" >>"$dir/keys/known_hosts"
    if on_vms "$dir"; then
      vm_sshd_config "$dir" "pc$n" "$(pc_ip "$n")" "$(pc_dir "$dir" "$n")"
      continue
    fi
    sed -e "s|^ListenAddress .*|ListenAddress $(pc_ip "$n"):22|" \
      -e "s|^HostKey .*|HostKey $key|" -e "s|^PidFile .*|PidFile $dir/run/sshd-pc$n.pid|" \
      -e '/^Subsystem/d' "$dir/run/sshd_config" >"$dir/run/sshd-pc$n.config"
    echo "SetEnv TVX_SHARE=$(pc_dir "$dir" "$n") TVX_PC=$n" >>"$dir/run/sshd-pc$n.config"
    timeout "$step_timeout" nsenter --net="/run/netns/$(pc_ns "$n")" --uts="$(pc_uts "$dir" "$n")" -- \
      /usr/sbin/sshd -f "$dir/run/sshd-pc$n.config" -E "$dir/run/sshd-pc$n.log" ||
      die "sshd on pc$n did not start: $(tail -3 "$dir/run/sshd-pc$n.log" 2>/dev/null)"
  done
  on_vms "$dir" && return 0
  for n in $(seq "$pcs"); do
    for _ in $(seq 50); do
      pid_file_alive "$dir/run/sshd-pc$n.pid" sshd && continue 2
      sleep 0.1
    done
    die "sshd on pc$n wrote no pid file"
  done
}

# --- up and down ---------------------------------------------------------------------------------

down() {
  local dir="$1" n f
  if [ -d "$dir/run" ]; then
    # A VM's mounts and programs end with it.
    vms_down "$dir"
    rm -f "$dir"/run/mode-pc*
    for f in "$dir"/run/mode-pc*; do
      [ -e "$f" ] || continue
      unmount_pc "$dir" "${f##*/mode-pc}" &
    done
    wait
    # Programs that the tests started inside the LAN, recorded by them.
    for f in "$dir"/run/proc-*.pid; do
      [ -e "$f" ] || continue
      end_pid_file "$f" "$(basename "$f" .pid | sed 's/^proc-[^-]*-//')"
    done
    wine_down "$dir"
    end_pid_file "$dir/run/sshd.pid" sshd
    for f in "$dir"/run/sshd-pc*.pid; do
      [ -e "$f" ] && end_pid_file "$f" sshd
    done
    slow_down "$dir"
    hosts_down "$dir"
  fi
  end_pid_file "$dir/smb/pid/smbd.pid" smbd
  [ -d "$dir/run" ] && gluster_down "$dir"
  # Mount points of this DIR left by an earlier run whose pid files are gone.
  for f in "$dir"/mnt/pc*; do
    [ -d "$f" ] || continue
    is_mounted "$f" && { timeout "$step_timeout" fusermount3 -uz "$f" 2>/dev/null || umount -l "$f"; }
  done
  network_down
  return 0
}

up() {
  local dir="$1" kind="${2:-sshfs}" n
  case "$kind" in sshfs | smb | gluster | gluster-dr | cifs | nfs3 | nfs4) ;; *) die "unknown drive $kind" ;; esac
  check_machine
  down "$dir"
  rm -rf "$dir/share" "$dir/run" "$dir/smb" "$dir/smbhome" "$dir/export"
  mkdir -p "$dir/run"
  echo "$kind" >"$dir/run/drive"
  local vms=no
  if is_vm_drive "$kind"; then vms=yes; vm_check "$dir"; fi
  if [ "$kind" = gluster-dr ]; then network_up 3 "$vms"; else network_up 1 "$vms"; fi
  server_up "$dir"
  [ "$vms" = no ] && hosts_up "$dir"
  case "$kind" in smb | cifs) smb_up "$dir" ;; esac
  case "$kind" in gluster | gluster-dr) gluster_up "$dir" ;; esac
  if [ "$vms" = yes ]; then
    # The sshd configurations that the VMs read at their start, then the VMs, then the mounts.
    pc_sshds_up "$dir"
    vms_up "$dir"
    mount_all "$dir"
  else
    mount_all "$dir"
    pc_sshds_up "$dir"
  fi
  log "up: server $server_ip, $pcs PCs on $kind, share $dir/share"
}

info() {
  local dir="$1" n
  echo "prefix=$prefix"
  echo "server_ns=$ns_server"
  echo "server_ip=$server_ip"
  echo "share=$dir/share"
  for n in $(seq "$pcs"); do
    echo "pc${n}_ns=$(pc_ns "$n")"
    echo "pc${n}_uts=$(pc_uts "$dir" "$n")"
    echo "pc${n}_host=$(pc_host "$n")"
    echo "pc${n}_mnt=$dir/mnt/pc$n"
    echo "pc${n}_dir=$(pc_dir "$dir" "$n")"
  done
}

main() {
  local cmd="${1:-}" dir="$state_dir"
  { [ -n "$cmd" ] && [ -n "$dir" ]; } || { sed -n '2,35p' "$0" >&2; exit 2; }
  shift 2
  case "$cmd" in
    up) up "$dir" "${1:-sshfs}" ;;
    down) down "$dir" ;;
    mount) mount_pc "$dir" "$1" "${2:-coherent}" ;;
    unmount) unmount_pc "$dir" "$1" ;;
    partition) if on_vms "$dir"; then vm_partition_pc "$dir" "$1"; else partition_pc "$1"; fi ;;
    cut) cut_server "$dir" "$1" ;;
    mend) mend_server "$dir" "$1" ;;
    pdsh)
      local n="$1"; shift
      PDSH_RCMD_TYPE=ssh PDSH_SSH_ARGS_APPEND="-F $dir/keys/ssh_config" exec nsenter \
        --net="/run/netns/$(pc_ns "$n")" --uts="$(pc_uts "$dir" "$n")" -- pdsh -R ssh "$@" ;;
    heal) if on_vms "$dir"; then vm_heal_pc "$dir" "$1"; else heal_pc "$1"; fi ;;
    slow) slow_pc "$dir" "$1" "${2:-LR20+5}" ;;
    run | exec)
      local n="$1"; shift
      on_vms "$dir" && vm_run "$dir" "$n" "$@"
      exec nsenter --net="/run/netns/$(pc_ns "$n")" --uts="$(pc_uts "$dir" "$n")" -- "$@" ;;
    info) info "$dir" ;;
    pull) vm_pull_share "$dir" ;;
    signal) vm_signal "$dir" "$1" "$2" "$3" ;;
    vm-start)
      if [ "$1" = srv ]; then vm_start "$dir" srv "$nfs_server_ip" nfs-server; else vm_start "$dir" "pc$1" "$(pc_ip "$1")" pc; fi
      vm_wait "$dir" "$([ "$1" = srv ] && echo srv || echo "pc$1")" ;;
    vm-stop) vm_stop "$dir" "$([ "$1" = srv ] && echo srv || echo "pc$1")" ;;
    wine) wine_pc "$dir" "$1" ;;
    wine-pc) vm_wine_pc "$dir" "$1" ;;
    *) die "unknown command $cmd" ;;
  esac
}

main "$@"
