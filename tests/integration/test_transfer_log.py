"""The transfer log (xferlog) of the real server: one line per download and upload from curl,
ftplib and a raw client, names with blanks and line breaks escaped, failed transfers marked
incomplete, every line read by a strict parser of the format's fields and by webalizer (Debian's
xferlog reader), and a log that cannot be written (a missing directory, a full disk)."""

import ftplib
import io
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from ftp_harness import CorvaneServer, HomeFiles, User
from test_data_connections import login, open_passive, read_all
from test_login import expect_clean_stop

WAIT = 20
CLOSING = "226 Closing data connection."
ABNORMAL = "426 Data connection closed abnormally."

# The fields of one xferlog line: current-time transfer-time remote-host file-size filename
# transfer-type special-action-flag direction access-mode username service-name
# authentication-method authenticated-user-id completion-status.
LINE = re.compile(
    r"(?P<time>(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    r"[ 123]\d \d\d:\d\d:\d\d \d{4}) (?P<seconds>\d+) (?P<host>[0-9a-fA-F.:]+) (?P<bytes>\d+) "
    r"(?P<path>/\S*) b _ (?P<direction>[oi]) r (?P<user>\S+) ftp (?P<auth>[01]) \* "
    r"(?P<status>[ci])\n")
ESCAPE = re.compile(rb"\\(\\|x[0-9a-f]{2})")


def unescape(field):
    """A field as the server saw it: "\\xHH" is the byte HH, "\\\\" a backslash."""
    def byte(match):
        code = match.group(1)
        return b"\\" if code == b"\\" else bytes([int(code[1:], 16)])
    return ESCAPE.sub(byte, field.encode("utf-8", "surrogateescape")).decode(
        "utf-8", "surrogateescape")


def parse(text):
    """Every line of an xferlog; fails on a line that is not one whole record."""
    records = []
    for line in text.splitlines(keepends=True):
        match = LINE.fullmatch(line)
        if not match:
            raise AssertionError("not an xferlog line: %r" % line)
        record = match.groupdict()
        record["path"] = unescape(record["path"])
        record["user"] = unescape(record["user"])
        records.append(record)
    return records


def read_log(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as log:
        return log.read()


class TransferLogTest(HomeFiles, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-xferlog-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, xferlog):
        server = CorvaneServer(users=[User("alice", "pw", self.home),
                                      User("bob smith", "pw", self.home)],
                               settings={"xferlog": xferlog})
        self.addCleanup(server.close)
        server.start()
        expect_clean_stop(self, server)
        return server

    def curl(self, server, *args):
        subprocess.run(["curl", "-sS", "--max-time", str(WAIT), *args], check=True,
                       timeout=WAIT + 5, stdout=subprocess.DEVNULL)

    def test_every_transfer_is_one_line_that_readers_take(self):
        xferlog = os.path.join(tempfile.mkdtemp(prefix="corvane-xferlog-dir-"), "xferlog")
        self.addCleanup(shutil.rmtree, os.path.dirname(xferlog), True)
        server = self.start(xferlog)
        url = "ftp://alice:pw@127.0.0.1:%d/" % server.ftp_port
        self.write("hello.txt", b"Hello\n")
        self.write("big.bin", os.urandom(16 * 1024 * 1024))
        upload = os.path.join(self.home, "..", os.path.basename(self.home) + "-upload")
        with open(upload, "wb") as out:
            out.write(b"x" * 100000)
        self.addCleanup(os.remove, upload)

        self.curl(server, url + "hello.txt")                                  # RETR
        self.curl(server, "-T", upload, url + "up.bin")                       # STOR
        self.curl(server, "-T", upload, "--append", url + "hello.txt")        # APPE
        self.curl(server, url + "my%20file.txt", "-T", upload)                # a blank
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.ftp_port, timeout=WAIT)
        ftp.login("bob smith", "pw")
        ftp.storbinary("STOU", io.BytesIO(b"unique"))
        stou_name = [n for n in ftp.nlst() if n.startswith("Temp")][0]
        ftp.retrbinary("RETR my file.txt", lambda _: None)
        ftp.quit()

        client = server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        login(client, "alice")
        # A name with a line break, which only a raw client sends.
        data = open_passive(client)
        client.send_raw(b"STOR line\nbreak\ttab.txt\r\n")
        reply = client.read_reply()
        self.assertEqual(reply.code, 150, reply)
        data.sendall(b"evil")
        data.close()
        self.assertEqual(client.read_reply().line, CLOSING)
        # A download whose client drops the data connection.
        data = open_passive(client)
        client.send_line("RETR big.bin")
        self.assertEqual(client.read_reply().code, 150)
        data.recv(1)
        data.close()
        self.assertEqual(client.read_reply().line, ABNORMAL)
        # Failures before a transfer (no such file) are not transfers.
        data = open_passive(client)
        self.assertEqual(client.command("RETR nothing.bin").code, 550)
        data.close()

        text = read_log(xferlog)
        records = parse(text)
        self.assertEqual(
            [(r["direction"], r["path"], r["user"], r["status"]) for r in records],
            [("o", "/hello.txt", "alice", "c"),
             ("i", "/up.bin", "alice", "c"),
             ("i", "/hello.txt", "alice", "c"),
             ("i", "/my file.txt", "alice", "c"),
             ("i", "/" + stou_name, "bob smith", "c"),
             ("o", "/my file.txt", "bob smith", "c"),
             ("i", "/line\nbreak\ttab.txt", "alice", "c"),
             ("o", "/big.bin", "alice", "i")])
        self.assertEqual([int(r["bytes"]) for r in records[:7]],
                         [6, 100000, 100000, 100000, 6, 100000, 4])
        self.assertLess(int(records[7]["bytes"]), 16 * 1024 * 1024)
        for record in records:
            self.assertEqual(record["host"], "127.0.0.1")
            self.assertEqual(record["auth"], "0")
            self.assertGreaterEqual(int(record["seconds"]), 1)
            self.assertLess(int(record["seconds"]), WAIT)
        self.assertTrue(os.path.exists(os.path.join(self.home, "line\nbreak\ttab.txt")))
        self.assertEqual(os.stat(xferlog).st_mode & 0o777, 0o640)

        if shutil.which("webalizer"):
            self.check_with_webalizer(xferlog, len(records))

    def check_with_webalizer(self, xferlog, count):
        output = tempfile.mkdtemp(prefix="corvane-webalizer-")
        self.addCleanup(shutil.rmtree, output, True)
        run = subprocess.run(["webalizer", "-c", "/dev/null", "-F", "ftp", "-N", "0", "-v",
                              "-o", output, xferlog],
                             capture_output=True, text=True, timeout=60)
        summary = re.search(r"(\d+) records(?: \((\d+) bad\))?", run.stdout)
        self.assertTrue(summary, run.stdout + run.stderr)
        self.assertEqual(int(summary.group(1)), count, run.stdout)
        self.assertIsNone(summary.group(2), run.stdout)

    def test_a_log_that_cannot_be_written_costs_no_transfer(self):
        for xferlog, reason in ((os.path.join(self.home, "missing", "xferlog"),
                                 "No such file or directory"),
                                ("/dev/full", "No space left on device")):
            with self.subTest(xferlog=xferlog):
                server = self.start(xferlog)
                self.write("hello.txt", b"Hello\n")
                for _ in range(3):
                    self.curl(server, "ftp://alice:pw@127.0.0.1:%d/hello.txt" % server.ftp_port)
                event = "Cannot write the transfer log %s: %s" % (xferlog, reason)
                server.wait_for_event(event)
                time.sleep(0.2)
                self.assertEqual(server.event_lines().count(event), 1, server.event_lines())
                server.stop()


if __name__ == "__main__":
    unittest.main()
