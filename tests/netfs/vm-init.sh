#!/bin/bash
# The init of a virtual PC of the network-drive harness (tests/netfs/harness.sh), run as its
# process 1 on the host's root, which the VM sees read-only over 9p. Everything it writes goes to
# tmpfs file systems of its own (/run, /tmp, /var/lib/nfs and the mount points that the host made
# in the harness's state directory).
#
#   vm-init.sh CONF    CONF: lines KEY=VALUE, written by the harness: name (host name), ip, net
#                      (the /24 prefix), modules (the root holding lib/modules of the running
#                      kernel), sshd (the sshd configuration), role (pc or nfs-server), export
#                      (nfs-server: the directory to export), hosts (the LAN's /etc/hosts)
#
# It prints "tvx: ready" on the console once its sshd runs; the harness waits for that line. It
# never returns: process 1 ending is a kernel panic, which ends the VM (panic=-1, -no-reboot).
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

say() { echo "tvx: $*" >/dev/console 2>/dev/null || echo "tvx: $*"; }
halt() { say "$*"; echo o >/proc/sysrq-trigger; sleep 10; }

declare -A conf=()
while IFS='=' read -r key value; do
  case "$key" in name | ip | net | modules | sshd | role | export | hosts) conf[$key]="$value" ;; esac
done <"${1:?no configuration}"

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
for d in /run /tmp /var/tmp /var/lib/nfs; do
  # The harness's state directory must stay in sight: no tmpfs over it.
  case "${conf[sshd]}" in "$d"/*) continue ;; esac
  mount -t tmpfs -o mode=1777 tmpfs "$d" || halt "no tmpfs on $d"
done
mkdir -p /run/sshd /var/lib/nfs/sm /var/lib/nfs/sm.bak /var/lib/nfs/v4recovery /run/rpcbind
: >/var/lib/nfs/etab
: >/var/lib/nfs/rmtab
echo 1 >/proc/sys/kernel/sysrq
# Names: the LAN's from the harness (hosts), and no DNS server, which the LAN cannot reach (statd
# and the NFSv4 client each looked the server up and waited a minute for the first lock).
: >/run/resolv.conf
mount --bind /run/resolv.conf /etc/resolv.conf
[ -n "${conf[hosts]:-}" ] && mount --bind "${conf[hosts]}" /etc/hosts
# The host's shell start-up files are not the PC's: sshd's sessions start bash without them.
: >/run/empty
for f in /root/.bashrc /root/.profile /root/.bash_profile; do
  [ -f "$f" ] && mount --bind /run/empty "$f"
done

# The kernel asks /sbin/modprobe for what it lacks, which looks in the host's /lib/modules: the
# modules of this kernel are loaded here, from the harness's cache, before anyone needs them.
load() { modprobe -d "${conf[modules]}" "$@" || say "modprobe $* failed"; }
# NFS's lock manager first, with a grace period of 3 s (the least), not 50: NFSv3's client
# modules load it, and while it is in its grace period the server refuses every lock, NFSv4's
# too. The server says it is ready only once the period is over.
load lockd nlm_grace_period=3 nlm_timeout=3
# CIFS with SMB 3.1.1 signs and encrypts: its crypto modules first, as the client loads none.
for m in aesni_intel ctr ghash_generic cmac ccm gcm sha512_generic cifs nfsv3 nfsv4 nft_chain_nat \
  nf_tables; do
  load "$m"
done

hostname "${conf[name]}"
ip link set lo up
ip link set eth0 up || halt "no eth0"
ip addr add "${conf[ip]}/24" dev eth0
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 2>/dev/null

# rpcbind and statd: NFSv3's locks (NLM) need statd on client and server alike.
rpcbind -w 2>/dev/null || say "rpcbind did not start"
rpc.statd --no-notify 2>/dev/null || say "rpc.statd did not start"

nfs_server() {
  local export="${conf[export]}"
  # NFSv4's lease of 10 s (the least), not 90: a PC that died loses its locks after one lease.
  load nfsd
  mount -t nfsd nfsd /proc/fs/nfsd || halt "no nfsd file system"
  echo 10 >/proc/fs/nfsd/nfsv4leasetime
  echo 10 >/proc/fs/nfsd/nfsv4gracetime
  mount -t tmpfs -o mode=0777 tmpfs "$export" || halt "no tmpfs on $export"
  # fsid=0: the export is NFSv4's root, since the pseudo file system that would lead to it
  # cannot cross the 9p root. NFSv3 mounts it by its path.
  exportfs -o rw,sync,no_root_squash,no_subtree_check,insecure,fsid=0 "${conf[net]}.0/24:$export" ||
    halt "exportfs failed"
  rpc.mountd --manage-gids 2>/dev/null || halt "rpc.mountd did not start"
  rpc.nfsd -V 3 -V 4.2 8 || halt "rpc.nfsd failed"
  # A new server has no clients whose state it must let them reclaim: NFSv4's grace period ends
  # at once (a client's first lock in it waited for a minute, retrying).
  echo Y >/proc/fs/nfsd/v4_end_grace || say "the grace period did not end"
  sleep 3
}

[ "${conf[role]:-pc}" = nfs-server ] && nfs_server

/usr/sbin/sshd -f "${conf[sshd]}" -E /run/sshd.log || halt "sshd did not start: $(tail -3 /run/sshd.log)"
say "ready"
# Process 1 reaps the orphans (stations, mounts) and ends the VM when asked with SIGTERM.
trap 'halt "stopped"' TERM
while :; do
  sleep 3600 &
  wait $!
done
