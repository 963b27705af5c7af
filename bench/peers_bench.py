#!/usr/bin/env python3
"""Corvane against vsftpd and pure-ftpd from Debian, side by side on one machine: small files,
downloads, protected transfers, logins and listings, in one run.

Root only. The run moves into a network namespace of its own (unshare --net, loopback only),
so no other process's connections or TIME_WAIT sockets take part. It makes a throwaway system
account, stages one directory owned by it and serves that directory from every server on
127.0.0.1, each in a control group of its own, so a server's CPU time counts every process it
forks (vsftpd and pure-ftpd fork per session). Every server acts on files as the account
(Corvane through runas, where its settings name it; without runas it acts as root, as
written). The peers come from Debian's packages, unpacked with dpkg -x and never installed
(--fetch-peers downloads them with apt-get download into --peers-dir first).

Rows (each measured in --rounds rounds; in every round each server runs once, in an order
that turns from round to round, so all of them meet the same states of a machine whose speed
drifts):

  small-down   --files files of --file-kib KiB fetched in one session, PASV and RETR each
               (bench/ftp_burst.c, a lean client in C), files/s and server CPU ms per file
  small-up     the same uploaded with STOR (the uploads are deleted between runs); "floor" is
               bench/ftp_floor.c, the least a server must do per file (no checks, no logs,
               one process), serving the same directory
  sendfile     a --big-mib MiB file downloaded with curl: server CPU s per GiB; "floor" is
               a bare sendfile(2) loop serving the same file to the same curl over loopback
  tls-down     the same over explicit FTPS, TLS 1.3 with TLS_AES_256_GCM_SHA384 (curl)
  tls-up       the same uploaded over FTPS
  list, mlsd   LIST and MLSD of one directory of --entries empty files (raw client, counts
               lines): seconds from the command to the final reply (vsftpd has no MLSD)
  login-seq    --logins logins one after another (connect, USER, PASS, QUIT): seconds
  login-par    the same logins all at once: seconds until the last has logged in

Corvane runs as "corvane" with the settings beyond the written ones absent and as
"corvane-rec" with runas, extensions and the transfer log of the recommended configuration;
small-up also runs "corvane-atomic" (corvane-rec with atomicupload 1, whose per-file
fdatasync is the cost of durability). --before BINARY adds the same for another build.

Each row prints every server's median and best, and Corvane's ratio to the best peer: the
median of the per-round ratios with their range. Not a test: nothing here decides success
beyond the byte and line counts.
"""

import argparse
import contextlib
import os
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench_build import add_build_options, server_binary  # also makes ftp_harness importable

import peers  # noqa: E402
import system_accounts  # noqa: E402  (the integration tests' throwaway accounts)
from raw_client import RawClient  # noqa: E402

USER, PASSWORD = "bench", "bench-pw"
MIB = 1024 * 1024
GIB = 1024 * MIB
CURL_LIMIT = 900
TLS_OPTIONS = ["--ssl-reqd", "-k", "--tlsv1.3", "--tls13-ciphers", "TLS_AES_256_GCM_SHA384"]

# (row, unit, higher is better, description)
ROWS = [
    ("small-down", "files/s", True, "small files fetched, one session"),
    ("small-down-cpu", "ms CPU/file", False, "server CPU per small file fetched"),
    ("small-up", "files/s", True, "small files uploaded, one session"),
    ("small-up-cpu", "ms CPU/file", False, "server CPU per small file uploaded"),
    ("sendfile", "s CPU/GiB", False, "server CPU per GiB downloaded (plain)"),
    ("tls-down", "s CPU/GiB", False, "server CPU per GiB downloaded over TLS 1.3 AES-256-GCM"),
    ("tls-up", "s CPU/GiB", False, "server CPU per GiB uploaded over TLS 1.3 AES-256-GCM"),
    ("list", "s", False, "LIST of the large directory"),
    ("mlsd", "s", False, "MLSD of the large directory"),
    ("login-seq", "s", False, "logins one after another"),
    ("login-par", "s", False, "logins all at once"),
]
MEASURED_TOGETHER = {"small-down": "small-down-cpu", "small-up": "small-up-cpu"}


def enter_network_namespace():
    """Re-runs this program in a network namespace of its own with loopback up."""
    if os.environ.get("CORVANE_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
        # Every small file leaves a connection in TIME_WAIT for a minute; thousands a second
        # would exhaust the namespace's default range of ports within a row. Below it: the
        # servers' own ports (ftp_harness) and vsftpd's passive range (peers.VSFTPD_PASSIVE).
        with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as ports:
            ports.write("30000 65535")
        return
    environment = dict(os.environ, CORVANE_BENCH_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable, *sys.argv], environment)


def stage(work_dir, account, args):
    """The directory every server serves: small/ (the small files), up/ (uploads), big.bin,
    list/ (the large directory). What is in it belongs to the account; the directory itself
    stays root's (vsftpd refuses a chroot that its anonymous account can write to)."""
    data = os.path.join(work_dir, "data")
    for sub in ("", "small", "up", "list"):
        os.mkdir(os.path.join(data, sub), 0o755)
    payload = os.urandom(args.file_kib * 1024)
    for index in range(args.files):
        with open(os.path.join(data, "small", "f%05d" % index), "wb") as out:
            out.write(payload)
    with open(os.path.join(data, "big.bin"), "wb") as out:
        block = os.urandom(MIB)
        for _ in range(args.big_mib):
            out.write(block)
    for index in range(args.entries):
        name = "entry-%06d-%s.dat" % (index, "x" * (index % 11))
        with open(os.path.join(data, "list", name), "wb"):
            pass
    for root, directories, files in os.walk(data):
        for name in directories + files:
            os.chown(os.path.join(root, name), account.uid, account.gid)
    os.sync()
    return data, payload


def clear_uploads(data):
    upload = os.path.join(data, "up")
    for name in os.listdir(upload):
        os.remove(os.path.join(upload, name))


# Each measurement returns {row: value} for one server, one round.

def build_c_program(build_dir, name):
    """Compiles bench/NAME.c into build_dir."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), name + ".c")
    binary = os.path.join(build_dir, name)
    os.makedirs(build_dir, exist_ok=True)
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", binary, source],
                   check=True, timeout=120)
    return binary


def build_burst_client(build_dir):
    """The small-file client (bench/ftp_burst.c)."""
    return build_c_program(build_dir, "ftp_burst")


def small_files(server, args, data, direction):
    """One session moving --files small files: (files/s, server CPU ms per file), the CPU taken
    over the loop alone (the login and QUIT are outside it)."""
    client = subprocess.Popen(
        [args.burst_client, "127.0.0.1", str(server.port), server.user, server.password,
         "/small" if direction == "down" else "/up", str(args.files), direction,
         str(args.file_kib * 1024)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if client.stdout.readline().strip() != "ready":
            raise RuntimeError("%s: the small-file client did not log in" % server.name)
        cpu = server.cpu_seconds()
        client.stdin.write("go\n")
        client.stdin.flush()
        line = client.stdout.readline().split()
        cpu = server.cpu_seconds() - cpu
        client.stdin.close()
        if client.wait(timeout=60) != 0 or len(line) != 2:
            raise RuntimeError("%s: the small-file client failed" % server.name)
    finally:
        if client.poll() is None:
            client.kill()
            client.wait()
    elapsed, files = float(line[0]), int(line[1])
    return files / elapsed, cpu * 1000 / files


def small_down(server, args, data, payload):
    rate, cpu = small_files(server, args, data, "down")
    return {"small-down": rate, "small-down-cpu": cpu}


def small_up(server, args, data, payload):
    clear_uploads(data)
    os.sync()
    rate, cpu = small_files(server, args, data, "up")
    stored = os.listdir(os.path.join(data, "up"))
    if len(stored) != args.files or any(
            os.path.getsize(os.path.join(data, "up", name)) != len(payload) for name in stored):
        raise RuntimeError("%s stored %d of %d files" % (server.name, len(stored), args.files))
    clear_uploads(data)
    return {"small-up": rate, "small-up-cpu": cpu}


def curl(arguments):
    result = subprocess.run(["curl", "--silent", "--show-error", "--max-time", str(CURL_LIMIT),
                             "-w", "%{size_download} %{size_upload}", *arguments],
                            check=True, capture_output=True, text=True, timeout=CURL_LIMIT + 30)
    down, up = result.stdout.split()
    return max(int(float(down)), int(float(up)))


def big_transfer(server, args, data, row):
    size = args.big_mib * MIB
    if row == "tls-up":
        arguments = [*TLS_OPTIONS, "-T", os.path.join(data, "big.bin"), server.url("up/big.up")]
    else:
        arguments = [*(TLS_OPTIONS if row == "tls-down" else []), "-o", "/dev/null",
                     server.url("big.bin")]
    cpu = server.cpu_seconds()
    moved = curl(arguments)
    cpu = server.cpu_seconds() - cpu
    if moved != size:
        raise RuntimeError("%s %s moved %d of %d bytes" % (server.name, row, moved, size))
    if row == "tls-up":
        clear_uploads(data)
        os.sync()
    return {row: cpu * GIB / size}


def listing(server, args, row):
    with RawClient("127.0.0.1", server.port).connect() as client:
        client.login(server.user, server.password)
        client.command("CWD /list", 250)
        elapsed, lines = client.listing("MLSD" if row == "mlsd" else "LIST")
    if lines < args.entries:
        raise RuntimeError("%s %s gave %d of %d lines" % (server.name, row, lines, args.entries))
    return {row: elapsed}


class LoginSession:
    """greeting -> USER -> PASS -> QUIT -> closed, replies of any length."""

    def __init__(self, server):
        self.server = server
        self.sock = socket.create_connection(("127.0.0.1", server.port), timeout=60)
        self.sock.setblocking(False)
        self.buffer = b""
        self.step = 0

    def feed(self):
        """Reads what arrived; True once the session has logged in and quit."""
        chunk = self.sock.recv(4096)
        if not chunk:
            raise RuntimeError("%s closed a login at step %d" % (self.server.name, self.step))
        self.buffer += chunk
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            if len(line) < 4 or line[3:4] != b" " or not line[:3].isdigit():
                continue  # a line inside a multi-line reply
            code = line[:3]
            if self.step == 1 and code == b"230":
                self.step = 2  # logged in by USER alone (an anonymous account)
            elif code != (b"220", b"331", b"230", b"221")[self.step]:
                raise RuntimeError("%s: %r at step %d" % (self.server.name, line, self.step))
            self.step += 1
            if self.step == 4:
                return True
            self.sock.setblocking(True)
            self.sock.sendall({1: b"USER %s\r\n" % self.server.user.encode(),
                               2: b"PASS %s\r\n" % self.server.password.encode(),
                               3: b"QUIT\r\n"}[self.step])
            self.sock.setblocking(False)
        return False


def run_logins(server, count, parallel, limit=120):
    """Seconds until count sessions have logged in and quit, parallel at a time."""
    selector = selectors.DefaultSelector()
    done = in_flight = 0
    start = time.perf_counter()
    deadline = time.monotonic() + limit
    while done < count:
        while in_flight < parallel and done + in_flight < count:
            session = LoginSession(server)
            selector.register(session.sock, selectors.EVENT_READ, session)
            in_flight += 1
        if time.monotonic() > deadline:
            raise TimeoutError("%s: %d logins in %d s" % (server.name, done, limit))
        for key, _ in selector.select(timeout=1):
            if key.data.feed():
                selector.unregister(key.fileobj)
                key.fileobj.close()
                done += 1
                in_flight -= 1
    selector.close()
    return time.perf_counter() - start


def logins(server, args, row):
    return {row: run_logins(server, args.logins, 1 if row == "login-seq" else args.logins)}


class SendfileFloor:
    """The floor of a plain download: a bare sendfile(2) loop in a process of its own (a
    control group of its own) that serves the file to curl over HTTP/1.0 on loopback."""

    name = "floor"

    def __init__(self, path):
        self.group = peers.CpuGroup("floor")
        self.port = peers.ftp_harness.free_port()
        script = ("import os,socket,sys\n"
                  "l=socket.socket();l.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                  "l.bind(('127.0.0.1',%d));l.listen(8)\n"
                  "f=os.open(%r,os.O_RDONLY);n=os.fstat(f).st_size\n"
                  "while True:\n"
                  " c,_=l.accept()\n"
                  " try:\n"
                  "  c.recv(65536)\n"
                  "  c.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Length: %%d\\r\\n\\r\\n'%%n)\n"
                  "  o=0\n"
                  "  while o<n:o+=os.sendfile(c.fileno(),f,o,n-o)\n"
                  " except OSError:pass\n"
                  " c.close()\n" % (self.port, path))
        self.process = subprocess.Popen([*self.group.launcher(), sys.executable, "-c", script])
        peers.wait_listening(self.process, self.port, "the sendfile floor")

    def run(self, size):
        cpu = self.group.seconds()
        moved = curl(["-o", "/dev/null", "http://127.0.0.1:%d/" % self.port])
        if moved != size:
            raise RuntimeError("the floor moved %d of %d bytes" % (moved, size))
        return (self.group.seconds() - cpu) * GIB / size

    def stop(self):
        peers.stop_process(self.process)
        self.group.close()


class SmallFileFloor(peers.Server):
    """The floor of the small-file rows: bench/ftp_floor.c, the least a server must do per file
    (no checks, no logs, one process), in a control group of its own, serving the same
    directory as root."""

    name = "floor"

    def __init__(self, build_dir, data):
        self.user, self.password = USER, PASSWORD
        self.group = peers.CpuGroup("small-floor")
        self.port = peers.ftp_harness.free_port()
        self.process = subprocess.Popen([*self.group.launcher(),
                                         build_c_program(build_dir, "ftp_floor"),
                                         str(self.port), data])
        peers.wait_listening(self.process, self.port, "the small-file floor")

    def stop(self):
        peers.stop_process(self.process)
        self.group.close()


def measure_row(row, server, args, data, payload):
    if row == "small-down":
        return small_down(server, args, data, payload)
    if row == "small-up":
        return small_up(server, args, data, payload)
    if row in ("sendfile", "tls-down", "tls-up"):
        return big_transfer(server, args, data, row)
    if row in ("list", "mlsd"):
        return listing(server, args, row)
    return logins(server, args, row)


def takes_part(server, row):
    if server.name == "floor":
        return row in ("small-down", "small-up")  # the sendfile row has a floor of its own
    if server.name == "vsftpd" and row == "mlsd":
        return False
    if server.name.endswith("-atomic"):
        return row == "small-up"
    return True


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def report(results, servers, args):
    """One block per row: every server's median and best, then each Corvane's per-round
    ratio to the best peer (by median) of that row."""
    peer_names = [s.name for s in servers if not s.name.startswith("corvane") and s.name != "floor"]
    print()
    for row, unit, higher, description in ROWS:
        measured = {name: values for (r, name), values in results.items() if r == row and values}
        if not measured:
            continue
        print("%s: %s (%s, %s better)" % (row, description, unit,
                                          "higher" if higher else "lower"))
        for name, values in measured.items():
            best = max(values) if higher else min(values)
            print("  %-18s median %10.4g  best %10.4g  runs %s" % (
                name, statistics.median(values), best, " ".join("%.4g" % v for v in values)))
        present = [p for p in peer_names if p in measured]
        if not present:
            continue
        pick = max if higher else min
        best_peer = pick(present, key=lambda p: statistics.median(measured[p]))
        for name, values in measured.items():
            if not name.startswith("corvane") and name != "floor":
                continue
            ratios = [v / p for v, p in zip(values, measured[best_peer])]
            print("  %-18s / %-9s %s" % (name, best_peer, spread(ratios)))
            if name != "floor" and "floor" in measured:
                ratios = [v / f for v, f in zip(values, measured["floor"])]
                print("  %-18s / %-9s %s" % (name, "floor", spread(ratios)))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--file-kib", type=int, default=4)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--entries", type=int, default=100000)
    parser.add_argument("--logins", type=int, default=300)
    parser.add_argument("--rows", default=",".join(r for r, *_ in ROWS
                                                   if r not in MEASURED_TOGETHER.values()),
                        help="the rows to measure, comma-separated")
    parser.add_argument("--peers-dir", default=None,
                        help="where the peers' packages are unpacked (default: BUILD_DIR/peers)")
    parser.add_argument("--fetch-peers", action="store_true",
                        help="apt-get download and unpack the peers into --peers-dir first")
    parser.add_argument("--no-peers", action="store_true", help="measure Corvane only")
    parser.add_argument("--before", default=None,
                        help="another CorvaneServer binary, measured the same way")
    parser.add_argument("--work-dir", default=None)
    add_build_options(parser)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("peers_bench.py runs as root (control groups, a throwaway account, a network "
                 "namespace)")
    rows = [r for r in args.rows.split(",") if r]
    binary = server_binary(args)
    args.burst_client = build_burst_client(args.build_dir)
    peers_dir = args.peers_dir or os.path.join(args.build_dir, "peers")
    if args.fetch_peers:
        peers.fetch_peers(peers_dir)
    if not args.no_peers and not peers.peers_available(peers_dir):
        sys.exit("no peers in %s: run with --fetch-peers (or --no-peers)" % peers_dir)
    enter_network_namespace()

    work_dir = tempfile.mkdtemp(prefix="corvane-peers-", dir=args.work_dir)
    os.chmod(work_dir, 0o755)
    account = system_accounts.ThrowawayAccount(os.path.join(work_dir, "data"))
    results = {}
    try:
        data, payload = stage(work_dir, account, args)
        recommended = {"runas": account.name, "extensions": "1",
                       "xferlog": os.path.join(work_dir, "xferlog")}
        builds = [("corvane", binary)] + ([("before", args.before)] if args.before else [])
        with contextlib.ExitStack() as stack:
            servers = []
            for prefix, path in builds:
                for suffix, settings in (("", None), ("-rec", recommended),
                                         ("-atomic", dict(recommended, atomicupload="1"))):
                    name = prefix + suffix if prefix == "corvane" else "corvane-" + prefix + suffix
                    servers.append(stack.enter_context(peers.Corvane(
                        name, path, data, USER, PASSWORD, settings, work_dir)))
            if not args.no_peers:
                servers.append(stack.enter_context(
                    peers.Vsftpd(peers_dir, work_dir, data, account.name)))
                servers.append(stack.enter_context(peers.PureFtpd(
                    peers_dir, work_dir, data, account.uid, account.gid, USER, PASSWORD)))
            if "small-down" in rows or "small-up" in rows:
                servers.append(stack.enter_context(SmallFileFloor(args.build_dir, data)))
            floor = SendfileFloor(os.path.join(data, "big.bin")) if "sendfile" in rows else None
            try:
                print("%d rounds; %s; servers: %s" % (args.rounds, ", ".join(rows),
                                                     ", ".join(s.name for s in servers)))
                for row in rows:
                    for round_index in range(args.rounds):
                        turn = round_index % len(servers)
                        for server in servers[turn:] + servers[:turn]:
                            if not takes_part(server, row):
                                continue
                            for key, value in measure_row(row, server, args, data,
                                                          payload).items():
                                results.setdefault((key, server.name), []).append(value)
                        if floor is not None and row == "sendfile":
                            results.setdefault(("sendfile", "floor"), []).append(
                                floor.run(args.big_mib * MIB))
                        print("  %s round %d done" % (row, round_index + 1), flush=True)
            finally:
                if floor is not None:
                    floor.stop()
            report(results, servers, args)
    finally:
        account.remove()
        shutil.rmtree(work_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
