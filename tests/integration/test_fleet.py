"""One node of a fleet with real clients: the counters of /metrics against what sessions do
(and promtool's check of the text), /health for failing storage and a closed listener, the drain
on SIGTERM with curl downloading, its time bound, a metrics address that cannot be used, and the
shipped Prometheus files."""

import ftplib
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from ftp_harness import (LOOPBACK, ControlClient, CorvaneServer, User, free_port, gc_xml,
                         rules_txt)

SOURCE = os.environ.get("CORVANE_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
PROMETHEUS_FILES = os.path.join(SOURCE, "contrib", "prometheus")
WAIT = 10
CLOSING = "421 Service not available, closing control connection."
SERIES = re.compile(r"^([a-z_]+(?:\{[^}]*\})?) (\S+)$")


def scrape(port, path="/metrics"):
    """(status, body) of a GET on the node's endpoint."""
    try:
        with urllib.request.urlopen("http://%s:%d%s" % (LOOPBACK, port, path), timeout=5) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def series(text):
    """{series: value} of the corvane_* series in a text-format page."""
    values = {}
    for line in text.splitlines():
        match = SERIES.match(line)
        if match and match.group(1).startswith("corvane_"):
            values[match.group(1)] = float(match.group(2))
    return values


def until(condition, what, timeout=WAIT):
    """Bounded wait for the condition; returns its last true value."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("no %s within %d s" % (what, timeout))
        time.sleep(0.05)


def pasv_port(client):
    reply = client.command("PASV")
    numbers = reply.line.split("(")[1].split(")")[0].split(",")
    return int(numbers[4]) * 256 + int(numbers[5])


class FleetNodeCase(unittest.TestCase):
    def start_node(self, rules=None, **settings):
        self.home = tempfile.mkdtemp(prefix="corvane-fleet-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.metrics_port = free_port()
        settings.setdefault("metrics", "%s:%d" % (LOOPBACK, self.metrics_port))
        self.server = CorvaneServer(users=[User("demo", "pw", self.home)], settings=settings,
                                    rules=rules)
        self.addCleanup(self.server.close)
        self.addCleanup(self.stop_if_running)
        self.server.start()
        self.server.wait_until_accepting((self.metrics_port,))
        return self.server

    def stop_if_running(self):
        if self.server.running():
            self.server.process.kill()
            self.server.process.wait(timeout=WAIT)

    def write(self, name, data):
        with open(os.path.join(self.home, name), "wb") as out:
            out.write(data)

    def ftp(self):
        ftp = ftplib.FTP()
        ftp.connect(LOOPBACK, self.server.ftp_port, timeout=WAIT)
        self.addCleanup(ftp.close)
        return ftp

    def curl(self, *arguments):
        done = subprocess.run(["curl", "-sS", "--max-time", "60", "-u", "demo:pw", *arguments],
                              capture_output=True, timeout=90)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def url(self, name=""):
        return "ftp://%s:%d/%s" % (LOOPBACK, self.server.ftp_port, name)


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class MetricsTest(FleetNodeCase):
    def test_counters_move_by_exactly_what_sessions_do(self):
        self.start_node(rules=rules_txt("ACCEPT", ["REJECT 127.0.0.5"]))
        data = os.urandom(300000)
        source = os.path.join(self.home, "..", os.path.basename(self.home) + ".upload")
        with open(source, "wb") as out:
            out.write(data)
        self.addCleanup(os.remove, source)
        before = series(scrape(self.metrics_port)[1])

        self.curl("-T", source, self.url("up.bin"))               # a login and an upload
        self.assertEqual(self.curl(self.url("up.bin")), data)     # a login and a download
        self.assertIn(b"up.bin", self.curl(self.url()))           # a login and a listing
        ftp = self.ftp()                                           # a failed login
        with self.assertRaises(ftplib.error_perm):
            ftp.login("demo", "wrong")
        ftp.close()
        with ControlClient(self.server.ftp_port, read_greeting=False, source="127.0.0.5") as refused:
            self.assertTrue(refused.closed_by_peer(timeout=WAIT))  # refused by rules.txt
        with ControlClient(self.server.ftp_port) as tls:             # a failed TLS handshake
            self.assertEqual(tls.command("AUTH TLS").code, 234)
            tls.send_raw(b"\x16\x03\x01\x00\x05hello, not a TLS record")
            self.assertTrue(tls.closed_by_peer(timeout=WAIT))

        after = series(scrape(self.metrics_port)[1])
        expected = {
            "corvane_sessions_total": 6,
            'corvane_logins_total{result="ok"}': 3,
            'corvane_logins_total{result="failed"}': 1,
            'corvane_logins_total{result="refused"}': 1,
            'corvane_transfers_total{direction="upload",result="ok"}': 1,
            'corvane_transfers_total{direction="download",result="ok"}': 1,
            'corvane_transfer_bytes_total{direction="upload"}': len(data),
            'corvane_transfer_bytes_total{direction="download"}': len(data),
            "corvane_listings_total": 1,
            "corvane_tls_handshake_failures_total": 1,
        }
        for name, value in after.items():
            if name.endswith("_total") or "_total{" in name:
                self.assertEqual(value - before.get(name, 0), expected.get(name, 0), name)
        self.assertEqual(after["corvane_health"], 1)
        self.assertEqual(after["corvane_bans"], 0)

        # An ABOR during a download counts as aborted; an open session is a session.
        self.write("big.bin", os.urandom(8 * 1024 * 1024))
        with ControlClient(self.server.ftp_port) as control:
            control.command("USER demo")
            control.command("PASS pw")
            control.command("TYPE I")
            data_socket = socket.socket()
            data_socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            data_socket.connect((LOOPBACK, pasv_port(control)))
            self.assertEqual(control.command("RETR big.bin").code, 150)
            control.send_line("ABOR")
            self.assertEqual({control.read_reply().code, control.read_reply().code}, {426, 226})
            data_socket.close()
            now = series(scrape(self.metrics_port)[1])
            self.assertEqual(now["corvane_sessions"], 1)
            self.assertEqual(
                now['corvane_transfers_total{direction="download",result="aborted"}'], 1)

    @unittest.skipUnless(shutil.which("promtool"), "promtool is not installed")
    def test_the_page_passes_promtool(self):
        self.start_node()
        self.curl(self.url())
        status, text = scrape(self.metrics_port)
        self.assertEqual(status, 200)
        done = subprocess.run(["promtool", "check", "metrics"], input=text.encode(),
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for name in ("process_cpu_seconds_total", "process_resident_memory_bytes",
                     "process_open_fds", "process_threads"):
            self.assertRegex(text, r"(?m)^%s \d" % name)

    @unittest.skipUnless(shutil.which("promtool"), "promtool is not installed")
    def test_the_shipped_prometheus_files_pass_promtool(self):
        for command in (["check", "config", "prometheus.yml"],
                        ["check", "rules", "corvane-alerts.yml"]):
            done = subprocess.run(["promtool", *command], cwd=PROMETHEUS_FILES,
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class HealthTest(FleetNodeCase):
    def test_failing_storage_makes_the_node_unhealthy_until_it_passes_again(self):
        storage = tempfile.mkdtemp(prefix="corvane-health-")
        self.addCleanup(shutil.rmtree, storage, True)
        self.start_node(healthpath=storage)
        until(lambda: scrape(self.metrics_port, "/health") == (200, "ok\n"), "healthy node")
        self.assertEqual(os.listdir(storage), [])  # the probe leaves nothing behind for long
        os.rmdir(storage)
        until(lambda: scrape(self.metrics_port, "/health")
              == (503, "storage: No such file or directory\n"), "the storage failure")
        self.assertEqual(series(scrape(self.metrics_port)[1])["corvane_health"], 0)
        os.mkdir(storage)
        until(lambda: scrape(self.metrics_port, "/health") == (200, "ok\n"), "recovery")
        self.assertEqual(scrape(self.metrics_port, "/nowhere")[0], 404)
        self.assertEqual(scrape(self.metrics_port, "/metrics?name=x")[0], 200)

    def test_a_listener_that_could_not_open_is_reported(self):
        with socket.socket() as taken:
            port = free_port()
            taken.bind((LOOPBACK, port))
            taken.listen()
            self.metrics_port = free_port()
            self.home = tempfile.mkdtemp(prefix="corvane-fleet-")
            self.addCleanup(shutil.rmtree, self.home, True)
            self.server = CorvaneServer(config=gc_xml(
                port, free_port(), settings={"metrics": "%s:%d" % (LOOPBACK, self.metrics_port)}))
            self.addCleanup(self.server.close)
            self.addCleanup(self.stop_if_running)
            self.server.start(wait=False)
            self.server.wait_until_accepting((self.metrics_port,))
            self.assertEqual(scrape(self.metrics_port, "/health"),
                             (503, "listener %s:%d closed\n" % (LOOPBACK, port)))

    def test_a_metrics_address_in_use_fails_the_start(self):
        with socket.socket() as taken:
            port = free_port()
            taken.bind((LOOPBACK, port))
            taken.listen()
            server = CorvaneServer(settings={"metrics": "%s:%d" % (LOOPBACK, port)})
            self.addCleanup(server.close)
            server.start(wait=False)
            self.assertEqual(server.wait_exit(timeout=WAIT), 1)
        failures = [line for line in server.event_lines() if line.startswith("Service failed")]
        self.assertEqual(len(failures), 1, server.event_lines())
        self.assertTrue(failures[0].startswith(
            "Service failed on start: Cannot serve metrics on %s:%d: " % (LOOPBACK, port)),
            failures[0])


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class DrainTest(FleetNodeCase):
    def test_sigterm_lets_a_download_finish_and_turns_everything_else_away(self):
        self.start_node(drainseconds=30)
        data = os.urandom(24 * 1024 * 1024)
        self.write("big.bin", data)
        idle = ControlClient(self.server.ftp_port, timeout=WAIT)
        self.addCleanup(idle.close)
        idle.command("USER demo")
        self.assertEqual(idle.command("PASS pw").code, 230)
        target = os.path.join(self.home, "..", os.path.basename(self.home) + ".download")
        self.addCleanup(lambda: os.path.exists(target) and os.remove(target))
        # curl at 6 MB/s: the download runs for about four seconds.
        download = subprocess.Popen(["curl", "-sS", "--max-time", "60", "--limit-rate", "6M",
                                     "-u", "demo:pw", "-o", target, self.url("big.bin")],
                                    stderr=subprocess.PIPE)
        self.addCleanup(download.stderr.close)
        self.addCleanup(lambda: download.poll() is None and download.kill())
        until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, "the download")

        started = time.monotonic()
        self.server.signal(signal.SIGTERM)
        self.assertEqual(idle.read_reply().line, CLOSING)  # between commands: 421 at once
        self.assertTrue(idle.closed_by_peer(timeout=WAIT))
        self.assertEqual(scrape(self.metrics_port, "/health"), (503, "draining\n"))
        with self.assertRaises(ConnectionRefusedError):  # the listener is closed
            socket.create_connection((LOOPBACK, self.server.ftp_port), timeout=WAIT)

        self.assertEqual(download.wait(timeout=60), 0, download.stderr.read())
        downloaded = time.monotonic()
        with open(target, "rb") as received:
            self.assertTrue(received.read() == data, "the download is not whole")
        self.assertEqual(self.server.wait_exit(timeout=WAIT), 0)
        sys.stderr.write("\n  measured: the download ended %.1f s after SIGTERM, the process "
                         "%.1f s after the download\n"
                         % (downloaded - started, time.monotonic() - downloaded))
        self.assertLess(time.monotonic() - started, 20)
        messages = self.server.main_log_messages()
        self.assertIn("Draining: no new sessions; running transfers have 30 s to finish",
                      messages)
        self.assertIn("Drained: every session has ended", messages)
        self.assertEqual(messages[-1], " FTP Server stoped.")

    def test_the_drain_ends_after_its_time(self):
        self.start_node(drainseconds=1)
        self.write("big.bin", os.urandom(8 * 1024 * 1024))
        control = ControlClient(self.server.ftp_port, timeout=WAIT)
        self.addCleanup(control.close)
        control.command("USER demo")
        control.command("PASS pw")
        control.command("TYPE I")
        stalled = socket.socket()
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect((LOOPBACK, pasv_port(control)))
        self.assertEqual(control.command("RETR big.bin").code, 150)  # its client reads nothing
        started = time.monotonic()
        self.server.signal(signal.SIGTERM)
        self.assertEqual(self.server.wait_exit(timeout=WAIT), 0)
        self.assertLess(time.monotonic() - started, 6)
        self.assertIn("Drain time is over: 1 sessions are closed",
                      self.server.main_log_messages())


if __name__ == "__main__":
    unittest.main()
