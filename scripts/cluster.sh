#!/usr/bin/env bash
# A two-node Corvane cluster on this one machine, loopback only, for trying the setup the README's
# "Several nodes behind a load balancer" section describes (and for the cluster tests):
#   - a GlusterFS volume (one brick in a scratch directory) mounted twice, with the client
#     caches that would show a replaced file late turned off;
#   - node a on 127.0.0.2 and node b on 127.0.0.3, each serving one mount, with proxyfrom
#     127.0.0.1, a passive range of its own, atomicupload 1, metrics and health on its own
#     address, the storage check (healthpath) and the shared bans (bandir) on the volume, and a
#     60 s drain when stopped;
#   - HAProxy on 127.0.0.1: the FTP port balanced round robin over both nodes, each checked by
#     GET /health on its metrics port, with the PROXY protocol (v2), and one frontend per node's
#     passive range;
#   - with --monitoring, Prometheus on 127.0.0.1 scraping both nodes, with the alert rules of
#     contrib/prometheus.
#
# Usage (as root): scripts/cluster.sh up [--monitoring] | down | status | start-node a|b |
#   remount a|b (a node's mount again, after its GlusterFS client died)
# Environment: CORVANE_SERVER (the binary; default build/bin/CorvaneServer; corvane-gc-xml
#   beside it writes the gc.xml files, or CORVANE_GC_XML),
#   CORVANE_CLUSTER_DIR (state; default /var/tmp/corvane-cluster), CORVANE_CLUSTER_PORT (2121),
#   CORVANE_CLUSTER_PASSIVE (first passive port, 30000: node a gets 20 ports from it, node b the
#   next 20), CORVANE_CLUSTER_MANAGEMENT (each node's management port, 1010),
#   CORVANE_CLUSTER_METRICS (each node's metrics port, 9721), CORVANE_CLUSTER_PROMETHEUS
#   (Prometheus's port, 9090), CORVANE_CLUSTER_VOLUME (corvane).
# Every wait is bounded; `down` removes everything `up` made (also after a failed `up`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=${CORVANE_CLUSTER_DIR:-/var/tmp/corvane-cluster}
server=${CORVANE_SERVER:-$root/build/bin/CorvaneServer}
# Writes the nodes' gc.xml from the configuration table; built beside the server.
gc_xml=${CORVANE_GC_XML:-$(dirname "$server")/corvane-gc-xml}
port=${CORVANE_CLUSTER_PORT:-2121}
passive=${CORVANE_CLUSTER_PASSIVE:-30000}
management=${CORVANE_CLUSTER_MANAGEMENT:-1010}
metrics=${CORVANE_CLUSTER_METRICS:-9721}
prometheus_port=${CORVANE_CLUSTER_PROMETHEUS:-9090}
volume=${CORVANE_CLUSTER_VOLUME:-corvane}
balancer=127.0.0.1
declare -A node_address=([a]=127.0.0.2 [b]=127.0.0.3)
declare -A node_passive=([a]=$passive [b]=$((passive + 20)))
user=demo
password=demo

log() { echo "cluster: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# True when the file names a running process whose command name is $2 (a stale file whose
# number a new process took is not ours).
pid_alive() {
  [[ -f $1 ]] || return 1
  local pid
  pid=$(cat "$1")
  [[ $pid =~ ^[0-9]+$ ]] && [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$2" ]]
}

# Ends the process the file names if it still is $2 (TERM, then KILL after a bounded wait).
stop_pid_file() {
  local file=$1 name=$2 pid
  if pid_alive "$file" "$name"; then
    pid=$(cat "$file")
    kill "$pid" 2>/dev/null || true
    wait_for 10 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$file"
}

# True when a file system is mounted at the path, even one whose FUSE daemon has gone (a stat
# of it fails with ENOTCONN, so mountpoint(1) cannot tell).
mounted() { awk -v path="$1" '$2 == path { found = 1 } END { exit !found }' /proc/self/mounts; }

unmount() {
  mounted "$1" || return 0
  umount "$1" 2>/dev/null || umount -l "$1" || true
}

listening() { ss -Hltn "sport = :$2" | grep -q "$1:$2"; }

check_prerequisites() {
  [[ $(id -u) -eq 0 ]] || die "run as root: GlusterFS mounts and glusterd need it"
  [[ -c /dev/fuse ]] || die "no /dev/fuse: the GlusterFS client mounts through FUSE"
  local command
  for command in glusterd gluster mount.glusterfs haproxy openssl ss curl; do
    command -v "$command" >/dev/null || die "$command is missing (scripts/setup.sh installs it)"
  done
  [[ -x $server ]] || die "no server binary at $server (build first, or set CORVANE_SERVER)"
  [[ -x $gc_xml ]] || die "no corvane-gc-xml at $gc_xml (build first, or set CORVANE_GC_XML)"
}

start_glusterd() {
  if timeout 10 gluster --mode=script volume list >/dev/null 2>&1; then
    return 0 # a glusterd runs already; it is not ours to stop
  fi
  log "starting glusterd"
  # Daemons get no descriptor of the caller's: one that reads their output would wait forever.
  glusterd -p "$state/glusterd.pid" --log-file="$state/glusterd.log" </dev/null >/dev/null 2>&1
  wait_for 30 timeout 10 gluster --mode=script volume list ||
    die "glusterd did not answer in 30 s (see $state/glusterd.log)"
}

# Runs a gluster command, again after a second while it fails (a glusterd that has just started
# refuses transactions for a moment), at most 10 times; the last failure's output goes to stderr.
gluster_retry() {
  local attempt output
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if output=$(timeout 60 gluster --mode=script "$@" 2>&1); then return 0; fi
    sleep 1
  done
  log "gluster $*: $output"
  return 1
}

make_volume() {
  if ! timeout 60 gluster --mode=script volume info "$volume" >/dev/null 2>&1; then
    mkdir -p "$state/brick"
    log "creating volume $volume"
    gluster_retry volume create "$volume" "$(hostname):$state/brick" force ||
      timeout 60 gluster --mode=script volume info "$volume" >/dev/null 2>&1 ||
      die "could not create the volume $volume"
    touch "$state/volume.ours"
  elif [[ ! -f $state/volume.ours ]]; then
    die "a volume $volume exists that this cluster did not make; set CORVANE_CLUSTER_VOLUME"
  fi
  # The client-side caches would let one mount open a replaced file's old version, or fail reads
  # past what it cached with ESTALE, for up to a second after another mount replaced it.
  local option
  for option in performance.stat-prefetch performance.quick-read performance.open-behind \
    performance.io-cache performance.read-ahead performance.readdir-ahead; do
    gluster_retry volume set "$volume" "$option" off || die "could not set $option off on $volume"
  done
  gluster_retry volume start "$volume" force || die "could not start the volume $volume"
}

mount_volume() {
  local name=$1 mount=$state/mnt-$1
  # A mount left by a killed client answers nothing but ENOTCONN: it goes first.
  if mounted "$mount" && ! stat "$mount" >/dev/null 2>&1; then unmount "$mount"; fi
  mkdir -p "$mount"
  mounted "$mount" && return 0
  # No kernel caching of names and attributes either: a change through the other mount shows
  # at once.
  wait_for 30 mount -t glusterfs -o entry-timeout=0,attribute-timeout=0,negative-timeout=0 \
    "localhost:/$volume" "$mount" || die "could not mount $volume at $mount"
  wait_for 30 mountpoint -q "$mount" || die "$mount is not a mount point"
}

write_node() {
  local name=$1 dir=$state/node-$1 address=${node_address[$1]}
  local low=${node_passive[$1]}
  local high=$((low + 19))
  mkdir -p "$dir/logs"
  cp "$server" "$dir/CorvaneServer"
  cp "$state/default.cer" "$state/default.key" "$dir/"
  # The recommended settings, except: TLS is offered but not required, so that plain clients
  # work too (an internet-facing cluster sets requiretls to 1), and no runas account (the
  # homes on the volume belong to root here; see the README on runas). Metrics and health on
  # the node's own address; the storage check and the bans on the volume, outside the FTP home.
  "$gc_xml" "$dir/gc.xml" "$dir" "FTP/port=$port" "FTP/pasvportmin=$low" \
    "FTP/pasvportmax=$high" FTP/requiretls=0 FTP/runas= "FTP/proxyfrom=$balancer" \
    "FTP/metrics=$address:$metrics" "FTP/healthpath=$state/mnt-$name/fleet/health" \
    "FTP/bandir=$state/mnt-$name/fleet/bans" FTP/drainseconds=60 \
    "FTP/IP=$address" "Management/port=$management" "Management/password=$password" \
    "Management/IP=$address" || die "could not write $dir/gc.xml"
  # One machine holds both mounts at two paths; nodes on machines of their own mount the volume
  # at one path and share one users.xml (see the README).
  cat >"$dir/users.xml" <<EOF
<?xml version="1.0"?>
<users><user><username>$user</username><password>$password</password><homedir>$state/mnt-$name/ftp</homedir><status>1</status><bandwidth>0</bandwidth></user></users>
EOF
  # The access rules live on the shared volume; each node links to them.
  ln -sfn "$state/mnt-$name/rules.txt" "$dir/rules.txt"
}

start_node() {
  local name=$1 dir=$state/node-$1
  pid_alive "$dir/pid" CorvaneServer && return 0
  # A session of its own, so that a signal to this script's terminal reaches no node; the
  # shell writes its own id and becomes the node, so the file names the node.
  (cd "$dir" && setsid bash -c 'echo $$ >pid && exec ./CorvaneServer' </dev/null \
    >"$dir/stdout.txt" 2>"$dir/stderr.txt" &)
  wait_for 10 pid_alive "$dir/pid" CorvaneServer ||
    die "node $name did not start (see $dir/stderr.txt)"
  wait_for 15 listening "${node_address[$name]}" "$port" ||
    die "node $name did not listen on ${node_address[$name]}:$port (see $dir/logs/main.log)"
}

write_haproxy() {
  local name low high
  {
    cat <<EOF
global
    maxconn 4096
    stats socket $state/haproxy.sock mode 600 level user

defaults
    mode tcp
    timeout connect 5s
    timeout client 1h
    timeout server 1h
    retries 3
    option redispatch

frontend ftp
    bind $balancer:$port
    default_backend ftp_nodes

backend ftp_nodes
    balance roundrobin
    option httpchk GET /health
    http-check expect status 200
    default-server check port $metrics inter 1s fastinter 500ms fall 2 rise 2 send-proxy-v2
EOF
    for name in a b; do
      echo "    server node-$name ${node_address[$name]}:$port"
    done
    for name in a b; do
      low=${node_passive[$name]}
      high=$((low + 19))
      cat <<EOF

frontend passive_$name
    bind $balancer:$low-$high
    default_backend passive_$name

backend passive_$name
    server node-$name ${node_address[$name]} send-proxy-v2
EOF
    done
  } >"$state/haproxy.cfg"
}

write_prometheus() {
  cp "$root/contrib/prometheus/corvane-alerts.yml" "$state/corvane-alerts.yml"
  cat >"$state/prometheus.yml" <<EOF
global:
  scrape_interval: 5s
  evaluation_interval: 5s
rule_files:
  - corvane-alerts.yml
scrape_configs:
  - job_name: corvane
    scrape_timeout: 4s
    static_configs:
      - targets: ['${node_address[a]}:$metrics', '${node_address[b]}:$metrics']
EOF
}

start_prometheus() {
  command -v prometheus >/dev/null || die "prometheus is missing (scripts/setup.sh installs it)"
  pid_alive "$state/prometheus.pid" prometheus && return 0
  write_prometheus
  mkdir -p "$state/prometheus-data"
  (setsid bash -c 'echo $$ >"$1" && exec prometheus --config.file="$2" --storage.tsdb.path="$3" \
    --web.listen-address="$4"' prometheus "$state/prometheus.pid" "$state/prometheus.yml" \
    "$state/prometheus-data" "$balancer:$prometheus_port" </dev/null \
    >"$state/prometheus.log" 2>&1 &)
  wait_for 30 curl -fsS "http://$balancer:$prometheus_port/-/ready" ||
    die "prometheus did not get ready on $balancer:$prometheus_port (see $state/prometheus.log)"
}

up() {
  local monitoring=$1
  check_prerequisites
  mkdir -p "$state"
  [[ -f $state/default.cer ]] || openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
    -subj "/CN=localhost" -keyout "$state/default.key" -out "$state/default.cer" 2>/dev/null
  start_glusterd
  make_volume
  mount_volume a
  mount_volume b
  mkdir -p "$state/mnt-a/ftp" "$state/mnt-a/fleet/health" "$state/mnt-a/fleet/bans"
  [[ -f $state/mnt-a/rules.txt ]] || printf 'POLICY ACCEPT\r\n' >"$state/mnt-a/rules.txt"
  local name
  for name in a b; do
    write_node "$name"
    start_node "$name"
  done
  write_haproxy
  if ! pid_alive "$state/haproxy.pid" haproxy; then
    haproxy -c -q -f "$state/haproxy.cfg" || die "haproxy refused $state/haproxy.cfg"
    haproxy -f "$state/haproxy.cfg" -D -p "$state/haproxy.pid" </dev/null >/dev/null \
      2>>"$state/haproxy.log"
  fi
  wait_for 15 listening "$balancer" "$port" || die "haproxy did not listen on $balancer:$port"
  if [[ $monitoring == yes ]]; then start_prometheus; fi
  cat <<EOF
Cluster up. Connect through the balancer:
  curl -u $user:$password ftp://$balancer:$port/
  lftp -u $user,$password -p $port $balancer
  curl --ssl-reqd -k -u $user:$password ftp://$balancer:$port/    (explicit TLS)
Nodes: a ${node_address[a]}:$port (passive ${node_passive[a]}-$((node_passive[a] + 19))), b ${node_address[b]}:$port (passive ${node_passive[b]}-$((node_passive[b] + 19)))
Management: port $management on each node's address, password $password
Metrics and health: curl http://${node_address[a]}:$metrics/metrics, curl http://${node_address[a]}:$metrics/health (node b likewise)
Shared files: $state/mnt-a/ftp (the FTP home), $state/mnt-a/rules.txt, bans in $state/mnt-a/fleet/bans; logs: $state/node-*/logs
Stop with: scripts/cluster.sh down
EOF
  if [[ $monitoring == yes ]]; then
    cat <<EOF
Prometheus: http://$balancer:$prometheus_port/ (targets: /targets, alerts: /alerts), e.g.
  curl -s 'http://$balancer:$prometheus_port/api/v1/query?query=up'
  curl -s 'http://$balancer:$prometheus_port/api/v1/query?query=corvane_sessions'
EOF
  fi
}

down() {
  [[ $(id -u) -eq 0 ]] || die "run as root"
  [[ -d $state ]] || return 0
  stop_pid_file "$state/prometheus.pid" prometheus
  stop_pid_file "$state/haproxy.pid" haproxy
  local name
  for name in a b; do
    stop_pid_file "$state/node-$name/pid" CorvaneServer
  done
  for name in a b; do
    unmount "$state/mnt-$name"
  done
  if [[ -f $state/volume.ours ]]; then
    # The volume lives in glusterd's own state: a glusterd must answer to remove it, even after
    # the one that made it has gone.
    (start_glusterd) || true
    if wait_for 30 timeout 10 gluster --mode=script volume info "$volume"; then
      timeout 60 gluster --mode=script volume stop "$volume" force >/dev/null 2>&1 || true
      timeout 60 gluster --mode=script volume delete "$volume" >/dev/null 2>&1 ||
        log "could not delete volume $volume (gluster volume delete $volume)"
    elif [[ -d /var/lib/glusterd/vols/$volume ]]; then
      log "glusterd did not answer; volume $volume is left (gluster volume delete $volume)"
    fi
  fi
  stop_pid_file "$state/glusterd.pid" glusterd
  rm -rf "$state"
  log "down"
}

status() {
  local name health
  pid_alive "$state/haproxy.pid" haproxy && echo "haproxy: running" || echo "haproxy: stopped"
  if pid_alive "$state/prometheus.pid" prometheus; then echo "prometheus: running"; fi
  for name in a b; do
    health=$(curl -s --max-time 3 "http://${node_address[$name]}:$metrics/health" || true)
    pid_alive "$state/node-$name/pid" CorvaneServer &&
      echo "node $name: running, health: ${health:-no answer}" || echo "node $name: stopped"
    mounted "$state/mnt-$name" && echo "mount $name: mounted" || echo "mount $name: not mounted"
  done
}

case ${1:-} in
  up)
    case ${2:-} in
      "") up no ;;
      --monitoring) up yes ;;
      *) die "usage: $0 up [--monitoring]" ;;
    esac
    ;;
  down) down ;;
  status) status ;;
  start-node)
    [[ ${2:-} == a || ${2:-} == b ]] || die "usage: $0 start-node a|b"
    start_node "$2"
    ;;
  remount)
    [[ ${2:-} == a || ${2:-} == b ]] || die "usage: $0 remount a|b"
    [[ $(id -u) -eq 0 ]] || die "run as root"
    mount_volume "$2"
    ;;
  *) die "usage: $0 up [--monitoring] | down | status | start-node a|b | remount a|b" ;;
esac
