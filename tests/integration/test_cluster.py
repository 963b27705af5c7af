"""Two nodes behind a load balancer on one shared volume, as scripts/cluster.sh builds them:
a GlusterFS volume mounted twice, nodes on 127.0.0.2 and 127.0.0.3 with the PROXY protocol
from HAProxy on 127.0.0.1, each checked by GET /health, and Prometheus scraping both. Clients
connect to the balancer from 127.0.0.10 and up, so every address a node logs or judges must be
the client's own. Node a's storage is failed (its GlusterFS client killed) and hung (its client
stopped with SIGSTOP: stopping the one brick would hang node b as well), and node a is stopped
during a download.

Runs only as root with glusterd, haproxy and a usable /dev/fuse; otherwise it is skipped with
what is missing. The cluster gets a state directory, ports and a volume of its own."""

import ftplib
import hashlib
import sys
import io
import json
import mmap
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from ftp_harness import (ControlClient, User, account_rules, free_port, free_ports, rules_txt,
                         users_xml)

SCRIPT = os.path.join(os.environ.get("CORVANE_SOURCE_DIR",
                                     os.path.join(os.path.dirname(__file__), "..", "..")),
                      "scripts", "cluster.sh")
BALANCER = "127.0.0.1"
NODES = {"a": "127.0.0.2", "b": "127.0.0.3"}
USER, PASSWORD = "demo", "demo"
RANGE = 20  # passive ports a node
HELD = "Resource temporarily unavailable"  # the system's text for a lock another holds
DATA_REFUSAL = "504 Data port can only be used by the same IP address used by the control " \
               "connection."


def missing_prerequisites():
    missing = []
    if os.geteuid() != 0:
        missing.append("root (glusterd and FUSE mounts need it)")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        missing.append("a usable /dev/fuse (%s)" % error.strerror)
    for command in ("glusterd", "gluster", "mount.glusterfs", "haproxy", "curl", "lftp",
                    "openssl"):
        if shutil.which(command) is None:
            missing.append("the command %s" % command)
    if not os.environ.get("CORVANE_SERVER"):
        missing.append("CORVANE_SERVER (the built server)")
    return missing


def live_threads(pid):
    """The threads of the process that have not ended (zombies excluded)."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return []
    live = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                    live.append(task)
        except OSError:
            continue
    return live


def client_address(number):
    """The source address of client number 0, 1, ... (127.0.0.10 and up)."""
    return "127.0.0.%d" % (10 + number)


class Cluster:
    def __init__(self):
        self.state = tempfile.mkdtemp(prefix="corvane-cluster-", dir="/var/tmp")
        self.port = free_port()
        self.passive = free_ports(2 * RANGE)
        self.management = free_port()
        self.metrics = free_port()
        self.prometheus = free_port()
        self.env = dict(os.environ, CORVANE_CLUSTER_DIR=self.state,
                        CORVANE_CLUSTER_PORT=str(self.port),
                        CORVANE_CLUSTER_PASSIVE=str(self.passive),
                        CORVANE_CLUSTER_MANAGEMENT=str(self.management),
                        CORVANE_CLUSTER_METRICS=str(self.metrics),
                        CORVANE_CLUSTER_PROMETHEUS=str(self.prometheus),
                        CORVANE_CLUSTER_VOLUME="corvanetest%d" % os.getpid())
        if "ASAN_OPTIONS" in self.env:
            # The leak check at a node's exit stops every thread first, and a thread stuck in a
            # hung FUSE mount cannot be stopped: the node would hang in it. The other tests
            # check for leaks.
            self.env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.files = os.path.join(self.state, "mnt-a", "ftp")  # the FTP home, seen by node a
        self.other_mount = os.path.join(self.state, "mnt-b", "ftp")

    def run(self, *arguments, timeout=180):
        """Runs cluster.sh; its output goes through a file, which no daemon it starts can hold
        open the way it could hold a pipe."""
        with tempfile.TemporaryFile("w+") as output:
            try:
                done = subprocess.run([SCRIPT, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                      stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
                code = done.returncode
            except subprocess.TimeoutExpired:
                code = "no end within %d s" % timeout
            output.seek(0)
            return code, output.read()

    def node_of_port(self, port):
        """The node whose passive range holds the port."""
        for index, name in enumerate(("a", "b")):
            low = self.passive + index * RANGE
            if low <= port < low + RANGE:
                return name
        raise AssertionError("port %d is in no node's passive range" % port)

    def main_log(self, name):
        with open(os.path.join(self.state, "node-" + name, "logs", "main.log"), "rb") as log:
            return log.read().decode("utf-8", "replace")

    def pid(self, name):
        with open(os.path.join(self.state, "node-" + name, "pid")) as pid:
            return int(pid.read())

    def http(self, name, path, timeout=5):
        """(status, body) of a GET on the node's metrics endpoint."""
        url = "http://%s:%d%s" % (NODES[name], self.metrics, path)
        try:
            with urllib.request.urlopen(url, timeout=timeout) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def scrape(self, name):
        """{series: value} of the node's corvane_* metrics."""
        status, text = self.http(name, "/metrics")
        assert status == 200, (status, text)
        values = {}
        for line in text.splitlines():
            match = re.match(r"^(corvane_[a-z_]+(?:\{[^}]*\})?) (\S+)$", line)
            if match:
                values[match.group(1)] = float(match.group(2))
        return values

    def balancer_status(self, name):
        """HAProxy's state of the node in the FTP backend: "UP", "DOWN", "UP 1/2", ..."""
        with socket.socket(socket.AF_UNIX) as stats:
            stats.settimeout(5)
            stats.connect(os.path.join(self.state, "haproxy.sock"))
            stats.sendall(b"show stat\n")
            table = b""
            while chunk := stats.recv(65536):
                table += chunk
        for row in table.decode().splitlines():
            fields = row.split(",")
            if fields[:2] == ["ftp_nodes", "node-" + name]:
                return fields[17]
        raise AssertionError("node %s is not in HAProxy's table:\n%s" % (name, table))

    def fuse_client(self, name):
        """The process id of the GlusterFS client serving the node's mount."""
        mount = os.path.join(self.state, "mnt-" + name)
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                    arguments = cmdline.read().split(b"\0")
            except OSError:
                continue
            if arguments[0].endswith(b"glusterfs") and mount.encode() in arguments:
                return int(entry)
        raise AssertionError("no GlusterFS client for " + mount)


class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = missing_prerequisites()
        if missing:
            raise unittest.SkipTest("needs " + ", ".join(missing))
        cls.cluster = Cluster()
        # Prometheus only where it is installed: the other tests need none.
        code, output = cls.cluster.run("up", *(["--monitoring"] if shutil.which("prometheus")
                                               else []))
        if code != 0:
            cls.cluster.run("down")
            raise AssertionError("cluster.sh up: %s\n%s" % (code, output))

    @classmethod
    def tearDownClass(cls):
        code, output = cls.cluster.run("down")
        if code != 0 or os.path.exists(cls.cluster.state):
            raise AssertionError("cluster.sh down: %s\n%s" % (code, output))

    def write(self, name, data):
        with open(os.path.join(self.cluster.files, name), "wb") as stored:
            stored.write(data)

    def read(self, name, mount=None):
        with open(os.path.join(mount or self.cluster.files, name), "rb") as stored:
            return stored.read()

    def ftp(self, client=0, tls=False, user=USER, password=PASSWORD):
        """A logged-in ftplib session through the balancer from the client's address."""
        if tls:
            context = ssl.create_default_context()
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            ftp = ftplib.FTP_TLS(context=context, source_address=(client_address(client), 0))
        else:
            ftp = ftplib.FTP(source_address=(client_address(client), 0))
        ftp.connect(BALANCER, self.cluster.port, timeout=20)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        if tls:
            ftp.prot_p()
        return ftp

    def node_of(self, ftp):
        reply = ftp.sendcmd("PASV")
        numbers = reply.split("(")[1].split(")")[0].split(",")
        self.assertEqual(numbers[:4], ["127", "0", "0", "1"], reply)  # the balancer's address
        return self.cluster.node_of_port(int(numbers[4]) * 256 + int(numbers[5]))

    def ftp_on(self, node, client=0, tls=False, user=USER, password=PASSWORD):
        """A session that the balancer gave to the node (round robin; a node that has just
        come back gets sessions once its health checks pass)."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            ftp = self.ftp(client, tls, user, password)
            if self.node_of(ftp) == node:
                return ftp
            ftp.close()
            time.sleep(0.1)
        raise AssertionError("no session on node %s within 20 s" % node)

    def control_on(self, node, client=0):
        """A raw control connection the balancer gave to the node, logged in, TYPE I."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            control = ControlClient(self.cluster.port, BALANCER, timeout=20,
                                    source=client_address(client))
            self.addCleanup(control.close)
            self.assertEqual(control.greeting.code, 220)
            self.assertEqual(control.command("USER " + USER).code, 331)
            self.assertEqual(control.command("PASS " + PASSWORD).code, 230)
            self.assertEqual(control.command("TYPE I").code, 200)
            reply = control.command("EPSV").line
            control.data_port = int(reply.split("|||")[1].split("|")[0])
            if self.cluster.node_of_port(control.data_port) == node:
                return control
            control.close()
            time.sleep(0.1)
        raise AssertionError("no session on node %s within 20 s" % node)

    def data_connection(self, control, client=0):
        return socket.create_connection((BALANCER, control.data_port), timeout=20,
                                        source_address=(client_address(client), 0))

    def curl(self, *arguments, client=0):
        done = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", USER + ":" + PASSWORD,
                               "--interface", client_address(client), *arguments],
                              capture_output=True, timeout=90)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_a_file_written_through_one_node_is_read_whole_through_the_other(self):
        data = os.urandom(5 * 1024 * 1024 + 17)
        writer = self.ftp_on("a")
        writer.storbinary("STOR shared.bin", io.BytesIO(data))
        received = bytearray()
        self.ftp_on("b", client=1).retrbinary("RETR shared.bin", received.extend)
        self.assertTrue(bytes(received) == data, "%d bytes came back" % len(received))
        self.assertTrue(self.read("shared.bin", self.cluster.other_mount) == data)

    def lftp(self, script, client=0):
        settings = ("set net:socket-bind-ipv4 %s; set ftp:port-ipv4 %s; set net:max-retries 1; "
                    "set net:timeout 20; set ssl:verify-certificate no; "
                    % (client_address(client), client_address(client)))
        done = subprocess.run(["lftp", "-c", settings + "open -u %s,%s -p %d %s; %s"
                               % (USER, PASSWORD, self.cluster.port, BALANCER, script)],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_passive_and_active_transfers_plain_and_protected(self):
        url = "ftp://%s:%d/" % (BALANCER, self.cluster.port)
        curl_modes = {"EPSV": [], "PASV": ["--disable-epsv"],
                      "PORT": ["--ftp-port", client_address(2)]}
        lftp_modes = {"PASV": "set ftp:passive-mode yes", "PORT": "set ftp:passive-mode no"}
        # curl 7.88 cannot do active mode with TLS (it fails even without a balancer): lftp can.
        cases = [("curl", "EPSV", False), ("curl", "EPSV", True), ("curl", "PASV", False),
                 ("curl", "PASV", True), ("curl", "PORT", False), ("lftp", "PASV", True),
                 ("lftp", "PORT", False), ("lftp", "PORT", True)]
        for client, mode, tls in cases:
            with self.subTest(client=client, mode=mode, tls=tls):
                name = "%s-%s-%s.bin" % (client, mode, "tls" if tls else "plain")
                data = os.urandom(1024 * 1024)
                upload = os.path.join(self.cluster.state, name)
                download = upload + ".back"
                with open(upload, "wb") as source:
                    source.write(data)
                # Two sessions each: round robin puts the upload and the download on both nodes.
                for _ in range(2):
                    if client == "curl":
                        options = curl_modes[mode] + (["--ssl-reqd", "-k"] if tls else [])
                        self.curl(*options, "-T", upload, url + name, client=2)
                        self.assertTrue(self.curl(*options, url + name, client=2) == data)
                    else:
                        protection = ("set ftp:ssl-force yes; set ftp:ssl-protect-data yes"
                                      if tls else "set ftp:ssl-allow no")
                        self.lftp("%s; %s; put %s -o %s; get %s -o %s"
                                  % (protection, lftp_modes[mode], upload, name, name, download),
                                  client=2)
                        with open(download, "rb") as back:
                            self.assertTrue(back.read() == data)
                        os.remove(download)
                self.assertTrue(self.read(name) == data)
        # Both nodes served, and their transfer logs name the client, not the balancer.
        for node in NODES:
            with open(os.path.join(self.cluster.state, "node-" + node, "logs", "xferlog")) as log:
                hosts = {line.split()[6] for line in log if "/curl-" in line or "/lftp-" in line}
            self.assertEqual(hosts, {client_address(2)}, node)

    def test_rules_and_data_connections_judge_the_client_not_the_balancer(self):
        rejected = client_address(3)
        rules = os.path.join(self.cluster.files, "..", "rules.txt")
        with open(rules, "w", newline="") as text:
            text.write(rules_txt("ACCEPT", ["REJECT " + rejected]))
        try:
            for address in NODES.values():
                with ControlClient(self.cluster.management, address) as management:
                    self.assertEqual(management.command("RULESRELOAD " + PASSWORD).line,
                                     "200 Done")
            for _ in range(4):  # through both nodes: closed without a reply
                with socket.create_connection((BALANCER, self.cluster.port), timeout=20,
                                              source_address=(rejected, 0)) as sock:
                    self.assertEqual(sock.recv(100), b"")
            for name in NODES:
                lines = self.cluster.main_log(name)
                self.assertIn(" %s Rejecting as per rules." % rejected, lines)
                self.assertNotIn(" %s Rejecting" % BALANCER, lines)
            self.assertEqual(self.ftp(client=4).pwd(), "/")
        finally:
            with open(rules, "w", newline="") as text:
                text.write(rules_txt("ACCEPT"))
            for address in NODES.values():
                with ControlClient(self.cluster.management, address) as management:
                    management.command("RULESRELOAD " + PASSWORD)

        # A passive data connection through the balancer from another client's address.
        self.write("small.txt", b"small\r\n")
        for node in NODES:
            control = self.control_on(node, client=5)
            with self.data_connection(control, client=6) as data:
                control.send_line("RETR small.txt")
                self.assertEqual(control.read_reply().code, 150)
                self.assertEqual(control.read_reply().line, DATA_REFUSAL)
                data.settimeout(20)
                self.assertEqual(data.recv(100), b"")
            self.assertEqual(control.command("NOOP").code, 200)

    def start_download(self, node, name, client):
        """A RETR on the node that stays in progress: its client reads nothing."""
        control = self.control_on(node, client=client)
        data = self.data_connection(control, client=client)
        self.addCleanup(data.close)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.assertEqual(control.command("RETR " + name).code, 150)
        return control, data

    def test_a_file_in_transfer_on_one_node_is_held_on_the_other(self):
        self.write("held.bin", os.urandom(32 * 1024 * 1024))
        self.write("other.bin", b"other")
        # Downloads share a file (extensions on); nothing else may open it meanwhile.
        control, data = self.start_download("a", "held.bin", client=7)
        other = self.ftp_on("b", client=8)
        local = os.path.join(self.cluster.other_mount, "held.bin")
        with self.assertRaises(ftplib.error_perm) as stor:
            other.storbinary("STOR held.bin", io.BytesIO(b"new"))
        self.assertEqual(str(stor.exception), '550 Cannot create file "%s". %s' % (local, HELD))
        with self.assertRaises(ftplib.error_perm) as dele:
            other.delete("held.bin")
        self.assertEqual(str(dele.exception), "550 Failed to delete")
        with self.assertRaises(ftplib.error_perm) as rnto:
            other.rename("other.bin", "held.bin")
        self.assertEqual(str(rnto.exception), "550 Failed to rename")
        with self.assertRaises(ftplib.error_perm) as rnfr_rnto:
            other.rename("held.bin", "moved.bin")
        self.assertEqual(str(rnfr_rnto.exception), "550 Failed to rename")
        data.close()
        control.close()

        # An upload in progress on node a holds the file against a download through node b.
        uploader = self.control_on("a", client=9)
        with self.data_connection(uploader, client=9) as upload:
            self.assertEqual(uploader.command("APPE other.bin").code, 150)
            upload.sendall(b"more")
            deadline = time.monotonic() + 20
            while True:  # the bytes are in the file: the upload holds it
                if self.read("other.bin", self.cluster.other_mount) == b"othermore":
                    break
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            with self.assertRaises(ftplib.error_perm) as retr:
                other.retrbinary("RETR other.bin", lambda block: None)
            self.assertEqual(str(retr.exception),
                             '550 Cannot open file "%s". %s'
                             % (os.path.join(self.cluster.other_mount, "other.bin"), HELD))
        self.assertEqual(uploader.read_reply().code, 226)
        self.assertEqual(other.sendcmd("NOOP")[:3], "200")

    def test_an_interrupted_overwrite_leaves_the_old_file(self):
        # Through a TCP balancer a reset data connection reaches the node as an orderly end;
        # an ABOR and a lost control connection are what a node can tell from a whole upload.
        old = b"the old contents, whole\r\n" * 40000
        self.write("kept.bin", old)
        for node, interruption in (("a", "ABOR"), ("b", "ABOR"), ("a", "lost"), ("b", "lost")):
            with self.subTest(node=node, interruption=interruption):
                control = self.control_on(node, client=10)
                data = self.data_connection(control, client=10)
                self.addCleanup(data.close)
                self.assertEqual(control.command("STOR kept.bin").code, 150)
                data.sendall(os.urandom(2 * 1024 * 1024))
                if interruption == "ABOR":
                    control.send_line("ABOR")
                    codes = {control.read_reply().code, control.read_reply().code}
                    self.assertEqual(codes, {426, 226})
                else:
                    control.close()
                    time.sleep(0.5)
                    data.sendall(b"the rest")
                data.close()
                deadline = time.monotonic() + 20
                for mount in (self.cluster.files, self.cluster.other_mount):
                    while [n for n in os.listdir(mount) if n.startswith(".corvane-")]:
                        self.assertLess(time.monotonic(), deadline, os.listdir(mount))
                        time.sleep(0.05)
                    self.assertTrue(self.read("kept.bin", mount) == old)
                for lister in (self.ftp_on("a", client=11), self.ftp_on("b", client=11)):
                    lines = lister.nlst("-a")
                    lister.retrlines("LIST -a", lines.append)
                    lister.retrlines("MLSD", lines.append)
                    self.assertFalse([line for line in lines if ".corvane-" in line], lines)
                    self.assertIn("kept.bin", lister.nlst())
                    lister.close()

    def test_a_killed_node_leaves_new_sessions_to_the_other(self):
        pid = self.cluster.pid("a")
        os.kill(pid, 9)
        try:
            # Dead once every thread has ended (one waiting on the shared volume ends last, and
            # the listening socket closes only then): until that moment the kernel still
            # queues connections for it, which is no matter of the server.
            deadline = time.monotonic() + 20
            while live_threads(pid):
                self.assertLess(time.monotonic(), deadline, "node a lives on")
                time.sleep(0.05)
            greeted, started = 0, time.monotonic()
            while time.monotonic() < started + 5:
                try:
                    control = ControlClient(self.cluster.port, BALANCER, timeout=20,
                                            source=client_address(12))
                except ConnectionError as error:
                    self.fail("session %d, %.2f s after the kill: %s; node b's main.log ends:\n%s"
                              % (greeted + 1, time.monotonic() - started, error,
                                 "\n".join(self.cluster.main_log("b").splitlines()[-5:])))
                with control:
                    self.assertEqual(control.greeting.code, 220)
                    self.assertEqual(control.command("USER " + USER).code, 331)
                    self.assertEqual(control.command("PASS " + PASSWORD).code, 230)
                    port = int(control.command("EPSV").line.split("|||")[1].split("|")[0])
                    self.assertEqual(self.cluster.node_of_port(port), "b")
                    greeted += 1
            self.assertGreater(greeted, 10)
        finally:
            code, output = self.cluster.run("start-node", "a", timeout=60)
            self.assertEqual(code, 0, output)
        # The balancer takes node a back once its checks pass again.
        self.ftp_on("a", client=12)

    def test_a_quota_holds_with_two_nodes_writing_into_one_home(self):
        # One account with a quota on both nodes, its home on the shared volume.
        quota = 12 * 1024 * 1024
        os.mkdir(os.path.join(self.cluster.files, "..", "quota"))
        for name, address in NODES.items():
            home = os.path.join(self.cluster.state, "mnt-" + name, "quota")
            accounts = [User(USER, PASSWORD, os.path.join(self.cluster.state, "mnt-" + name, "ftp")),
                        User("partner", "pw", home, extra=account_rules(quotabytes=str(quota)))]
            with open(os.path.join(self.cluster.state, "node-" + name, "users.xml"), "w") as out:
                out.write(users_xml(accounts))
            with ControlClient(self.cluster.management, address) as management:
                self.assertEqual(management.command("USERSRELOAD " + PASSWORD).code, 200)
        home = os.path.join(self.cluster.state, "mnt-a", "quota")
        replies = {}

        def upload(node, name, size, client):
            ftp = self.ftp_on(node, client=client, user="partner", password="pw")
            try:
                replies[name] = ftp.storbinary("STOR " + name, io.BytesIO(os.urandom(size)))
            except (ftplib.error_perm, ftplib.error_temp) as error:
                replies[name] = str(error)
            except OSError:  # a cut upload may reset the data connection while it still sends
                try:
                    replies[name] = ftp.getresp()
                except (ftplib.error_perm, ftplib.error_temp) as error:
                    replies[name] = str(error)

        def at_once(size):
            threads = [threading.Thread(target=upload, args=(node, node + str(size), size, n))
                       for n, node in enumerate(("a", "b"))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(120)
            return [replies["a" + str(size)], replies["b" + str(size)]]

        def record():
            # Read past this machine's page cache, which may hold the record as another mount
            # last saw it.
            fd = os.open(os.path.join(home, ".ftpquota"), os.O_RDONLY | os.O_DIRECT)
            try:
                buffer = mmap.mmap(-1, 4096)
                return tuple(int(n) for n in buffer[:os.preadv(fd, [buffer], 0)].split())
            finally:
                os.close(fd)

        def on_disk():
            names = [n for n in os.listdir(home) if n != ".ftpquota"]
            return len(names), sum(os.path.getsize(os.path.join(home, n)) for n in names)

        done = "226 Closing data connection."
        # Both fit: the usage is their sum.
        self.assertEqual(at_once(3 * 1024 * 1024), [done, done])
        self.assertEqual(record(), (2, 6 * 1024 * 1024))
        # Not both fit: one is cut, the quota holds, and the usage is what is on disk.
        self.assertIn("552 Quota exceeded.", at_once(4 * 1024 * 1024 + 1))
        self.assertEqual(record(), on_disk())
        self.assertLessEqual(record()[1], quota)
        # Deleted by hand, the record is recounted by the next upload on either node.
        os.remove(os.path.join(home, ".ftpquota"))
        self.ftp_on("b", user="partner", password="pw").storbinary("STOR last",
                                                                   io.BytesIO(b"x"))
        self.assertEqual(record(), on_disk())

    def test_hundreds_of_sessions_at_once_are_all_greeted(self):
        sessions = []
        try:
            for number in range(300):
                # 240 addresses: no address reaches the per-address limit at either node.
                sock = socket.create_connection((BALANCER, self.cluster.port), timeout=20,
                                                source_address=(client_address(number % 240), 0))
                sessions.append(sock)
            for sock in sessions:
                greeting = b""
                while not greeting.endswith(b"\r\n"):
                    chunk = sock.recv(1000)
                    self.assertTrue(chunk, "closed without a greeting after %r" % greeting)
                    greeting += chunk
                self.assertTrue(greeting.startswith(b"220 "), greeting)
        finally:
            for sock in sessions:
                sock.close()

    # Fleet operations: metrics, health checks, the drain and shared bans.

    def until(self, condition, what, timeout=20):
        """Bounded wait for the condition; returns its last true value."""
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            self.assertLess(time.monotonic(), deadline, "no %s within %d s" % (what, timeout))
            time.sleep(0.05)

    @staticmethod
    def report(text):
        """A figure the README quotes, in the test's output."""
        sys.stderr.write("\n  measured: %s\n" % text)

    def node_of_new_session(self, client):
        """The node a new session through the balancer lands on (None: no session came)."""
        try:
            with ControlClient(self.cluster.port, BALANCER, timeout=20,
                               source=client_address(client)) as control:
                if control.greeting.code != 220:
                    return None
                control.command("USER " + USER)
                control.command("PASS " + PASSWORD)
                port = int(control.command("EPSV").line.split("|||")[1].split("|")[0])
                return self.cluster.node_of_port(port)
        except (ConnectionError, OSError):
            return None

    def assert_new_sessions_go_to_b(self, client):
        nodes = [self.node_of_new_session(client) for _ in range(6)]
        self.assertEqual(nodes, ["b"] * 6)

    def fail_storage(self, client, signum, reason, session_from):
        """Sends the signal to node a's GlusterFS client: node a's /health gives the reason,
        HAProxy takes it out within 5 s, and new sessions go to node b."""
        os.kill(client, signum)
        since = time.monotonic()
        self.until(lambda: self.cluster.http("a", "/health") == (503, reason + "\n"),
                   "node a saying why")
        said = time.monotonic() - since
        self.until(lambda: self.cluster.balancer_status("a") == "DOWN", "node a taken out")
        out = time.monotonic() - since
        self.report("GlusterFS client of node a sent %s: /health says so after %.1f s, "
                    "HAProxy takes node a out after %.1f s"
                    % (signal.Signals(signum).name, said, out))
        self.assertLess(out, 5)
        self.assert_new_sessions_go_to_b(client=session_from)

    def wait_back_in_the_balancer(self, name):
        self.until(lambda: self.cluster.http(name, "/health") == (200, "ok\n"),
                   "node %s healthy" % name, timeout=60)
        self.until(lambda: self.cluster.balancer_status(name) == "UP",
                   "node %s back in the balancer" % name)
        self.ftp_on(name, client=12)

    def test_counters_move_by_exactly_what_a_session_does(self):
        control = self.control_on("a", client=13)
        before = {name: self.cluster.scrape(name) for name in NODES}
        control.command("USER " + USER)
        self.assertEqual(control.command("PASS wrong").code, 530)
        self.assertEqual(control.command("PASS " + PASSWORD).code, 230)
        data = os.urandom(3 * 1024 * 1024 + 5)
        with self.data_connection(control, client=13) as upload:
            self.assertEqual(control.command("STOR counted.bin").code, 150)
            upload.sendall(data)
        self.assertEqual(control.read_reply().code, 226)
        for command in ("RETR counted.bin", "LIST"):
            control.data_port = int(control.command("EPSV").line.split("|||")[1].split("|")[0])
            with self.data_connection(control, client=13) as download:
                self.assertIn(control.command(command).code, (125, 150))
                received = bytearray()
                while chunk := download.recv(1 << 20):
                    received += chunk
            self.assertEqual(control.read_reply().code, 226)
            if command.startswith("RETR"):
                self.assertTrue(bytes(received) == data)
        after = {name: self.cluster.scrape(name) for name in NODES}
        expected = {
            'corvane_logins_total{result="ok"}': 1,
            'corvane_logins_total{result="failed"}': 1,
            'corvane_transfers_total{direction="upload",result="ok"}': 1,
            'corvane_transfers_total{direction="download",result="ok"}': 1,
            'corvane_transfer_bytes_total{direction="upload"}': len(data),
            'corvane_transfer_bytes_total{direction="download"}': len(data),
            "corvane_listings_total": 1,
        }
        for name in NODES:
            for series, value in after[name].items():
                if "_total" in series:
                    self.assertEqual(value - before[name].get(series, 0),
                                     expected.get(series, 0) if name == "a" else 0,
                                     "node %s: %s" % (name, series))

    def test_a_dead_storage_client_takes_the_node_out_until_it_is_mounted_again(self):
        client = self.cluster.fuse_client("a")
        try:
            self.fail_storage(client, signal.SIGKILL,
                              "storage: Transport endpoint is not connected", session_from=15)
            self.assertEqual(self.cluster.scrape("a")["corvane_health"], 0)
        finally:
            code, output = self.cluster.run("remount", "a", timeout=120)
            self.assertEqual(code, 0, output)
        self.wait_back_in_the_balancer("a")

    def test_a_hung_volume_takes_the_node_out_and_its_stop_stays_bounded(self):
        client = self.cluster.fuse_client("a")
        try:
            self.fail_storage(client, signal.SIGSTOP, "storage: no answer in 2 s",
                              session_from=16)
            # The node answers at once, its storage check stuck in the kernel.
            started = time.monotonic()
            values = self.cluster.scrape("a")
            self.assertLess(time.monotonic() - started, 1)
            self.assertEqual(values["corvane_health"], 0)
            self.assertGreater(values["corvane_storage_check_seconds"], 2)
            pid = self.cluster.pid("a")
            os.kill(pid, signal.SIGTERM)
            stopping = time.monotonic()
            self.until(lambda: not live_threads(pid), "node a ending", timeout=30)
            self.report("node a with its storage hung stopped %.1f s after SIGTERM"
                        % (time.monotonic() - stopping))
            self.assertLess(time.monotonic() - stopping, 15)
        finally:
            os.kill(client, signal.SIGCONT)
        code, output = self.cluster.run("start-node", "a", timeout=60)
        self.assertEqual(code, 0, output)
        self.wait_back_in_the_balancer("a")

    def test_a_node_stopped_during_a_download_lets_it_finish_and_sends_sessions_on(self):
        data = os.urandom(200 * 1024 * 1024)
        self.write("drained.bin", data)
        expected = hashlib.sha256(data).hexdigest()
        del data
        control = self.control_on("a", client=17)
        download = self.data_connection(control, client=17)
        self.addCleanup(download.close)
        self.assertEqual(control.command("RETR drained.bin").code, 150)
        digest = hashlib.sha256()
        received = 0
        while received < 1024 * 1024:
            chunk = download.recv(1 << 16)
            self.assertTrue(chunk)
            digest.update(chunk)
            received += len(chunk)
        pid = self.cluster.pid("a")
        os.kill(pid, signal.SIGTERM)
        stopping = time.monotonic()
        try:
            self.until(lambda: self.cluster.http("a", "/health") == (503, "draining\n"),
                       "node a draining")
            self.assert_new_sessions_go_to_b(client=18)
            while chunk := download.recv(1 << 20):
                digest.update(chunk)
                received += len(chunk)
            self.assertEqual(received, 200 * 1024 * 1024)
            self.assertEqual(digest.hexdigest(), expected)
            self.assertEqual(control.read_reply().code, 226)
            self.assertEqual(control.read_reply().line,
                             "421 Service not available, closing control connection.")
            self.until(lambda: not live_threads(pid), "node a ending", timeout=30)
            self.report("node a drained a 200 MiB download and ended %.1f s after SIGTERM"
                        % (time.monotonic() - stopping))
            self.assertIn("Drained: every session has ended", self.cluster.main_log("a"))
        finally:
            code, output = self.cluster.run("start-node", "a", timeout=60)
            self.assertEqual(code, 0, output)
        self.wait_back_in_the_balancer("a")

    def test_failed_logins_alternating_between_the_nodes_ban_on_both(self):
        # Outside the addresses of the other tests' clients: the ban lasts 15 minutes.
        guesser = "127.0.1.20"
        for attempt in range(10):  # banfailures, recommended: 10
            node = NODES["ab"[attempt % 2]]
            with ControlClient(self.cluster.port, node, timeout=20, source=guesser) as control:
                control.command("USER " + USER)
                self.assertEqual(control.command("PASS wrong").code, 530)
        for node in NODES.values():  # directly, and twice through the balancer: once to each
            with ControlClient(self.cluster.port, node, timeout=20, source=guesser,
                               read_greeting=False) as refused:
                self.assertTrue(refused.closed_by_peer(timeout=20))
                self.assertEqual(refused.buffer, b"")
            with ControlClient(self.cluster.port, BALANCER, timeout=20, source=guesser,
                               read_greeting=False) as refused:
                self.assertTrue(refused.closed_by_peer(timeout=20))
                self.assertEqual(refused.buffer, b"")
        self.assertEqual(self.ftp(client=21).pwd(), "/")
        ban = os.path.join(self.cluster.state, "mnt-a", "fleet", "bans", "ban-" + guesser)
        with open(ban) as record:
            self.assertRegex(record.read(), r"^corvane-bans 1\nuntil \d+\n$")
        with open(os.path.join(self.cluster.state, "node-b", "stderr.txt")) as events:
            self.assertIn("Banned %s for 900 s after 10 refused logins within 600 s" % guesser,
                          events.read())
        for name in NODES:
            self.assertIn(" %s Rejecting as banned." % guesser, self.cluster.main_log(name))

    @unittest.skipUnless(shutil.which("prometheus"), "prometheus is not installed")
    def test_prometheus_scrapes_both_nodes(self):
        url = "http://%s:%d/api/v1/query?query=up" % (BALANCER, self.cluster.prometheus)

        def both_up():
            with urllib.request.urlopen(url, timeout=5) as reply:
                results = json.load(reply)["data"]["result"]
            up = {result["metric"]["instance"]: result["value"][1] for result in results}
            return up == {"%s:%d" % (address, self.cluster.metrics): "1"
                          for address in NODES.values()}
        self.until(both_up, "both nodes up in Prometheus", timeout=60)


if __name__ == "__main__":
    unittest.main()
