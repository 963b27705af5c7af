"""The audit trail of the real server and the fail2ban filter shipped in contrib/fail2ban: refused
logins (user names escaped and cut), bans, their end and refused connections as events on
standard error when run by hand; as syslog messages at authpriv.notice under the ident
CorvaneService (caught on a private /dev/log in a mount namespace of its own, where the test may
make one); and the filter, run by fail2ban-regex, finding exactly the guessing addresses in those
events as a syslog file and as the journald back end presents them."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from ftp_harness import CorvaneServer, User
from test_access_rules import SourceClient, expect_clean_stop

WAIT = 10
SOURCE_DIR = os.environ.get("CORVANE_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
FILTER = os.path.join(SOURCE_DIR, "contrib", "fail2ban", "filter.d", "corvane.conf")
FAIL2BAN_COMMON = "/etc/fail2ban/filter.d/common.conf"
HOST = "ftp-host"
# authpriv (10) * 8 + notice (5); daemon (3) * 8 + info (6)
AUTHPRIV_NOTICE = 85
DAEMON_INFO = 30

# Run inside a new mount namespace: a /dev of its own with the devices the server uses and
# /dev/log bound to the socket named by the first argument; the rest is the command to run.
PRIVATE_DEV_LOG = r"""
set -e
mount --make-rprivate /
old=$(mktemp -d)
mount --rbind /dev "$old"
mount -t tmpfs -o mode=755 tmpfs /dev
for name in null zero full random urandom; do
  touch "/dev/$name"
  mount --bind "$old/$name" "/dev/$name"
done
touch /dev/log
mount --bind "$1" /dev/log
umount -l "$old"
rmdir "$old"
shift
exec "$@"
"""


def can_make_private_dev_log():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True, timeout=30)
    return probe.returncode == 0


def fail2ban_regex(log_path, filter_option):
    """fail2ban-regex with the shipped filter; the addresses it found, in order."""
    directory = tempfile.mkdtemp(prefix="corvane-f2b-")
    try:
        os.mkdir(os.path.join(directory, "filter.d"))
        shutil.copy(FILTER, os.path.join(directory, "filter.d", "corvane.conf"))
        shutil.copy(FAIL2BAN_COMMON, os.path.join(directory, "filter.d", "common.conf"))
        result = subprocess.run(
            ["fail2ban-regex", "-c", directory, "-o", "ip", log_path, filter_option],
            capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise AssertionError("fail2ban-regex failed:\n%s%s" % (result.stdout, result.stderr))
        return result.stdout.split()
    finally:
        shutil.rmtree(directory, True)


@unittest.skipUnless(shutil.which("fail2ban-regex") and os.path.exists(FAIL2BAN_COMMON),
                     "fail2ban is not installed (scripts/setup.sh installs it)")
class AuditTrailTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-audit-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.server = CorvaneServer(users=[User("bob", "pw", self.home)],
                                    settings={"banfailures": 3, "banwindow": 60, "banduration": 1})
        self.addCleanup(self.server.close)

    def start(self, prefix=()):
        self.server.start(prefix=prefix)
        expect_clean_stop(self, self.server)

    def client(self, source):
        client = self.server.ftp_client(timeout=WAIT, source=source)
        self.addCleanup(client.close)
        return client

    def guess(self):
        """Refused logins from 127.0.0.2 (one name of control characters and quotes, one of
        9 KiB that the line bound refuses, one that tries to name another address), a ban, a
        refused connection and the ban's end; one refused login from 127.0.0.3; a good login."""
        client = self.client("127.0.0.2")
        client.command('USER \x1b[31m"\\')
        self.assertEqual(client.command("PASS a").code, 530)
        self.assertEqual(client.command("USER " + "n" * 9 * 1024).line,
                         "500 Command line too long.")
        client.command('USER x" from 10.9.9.9 for user "')
        self.assertEqual(client.command("PASS b").code, 530)
        client.command("USER bob")
        self.assertEqual(client.command("PASS c").line,
                         "421 Service not available, closing control connection.")
        other = self.client("127.0.0.3")
        other.command("USER " + "u" * 200)
        other.command("PASS d")
        with SourceClient(self.server.ftp_port, "127.0.0.2") as banned:
            self.assertEqual(banned.arrival(), b"")
        good = self.client("127.0.0.4")
        good.command("USER bob")
        self.assertEqual(good.command("PASS pw").code, 230)
        with self.server.management_client(timeout=WAIT) as management:
            self.assertEqual(management.command("USERSRELOAD guess").line,
                             "201 Authorization failed")

    EVENTS = ['Refused login from 127.0.0.2 for user "\\x1b[31m\\"\\\\"',
              'Refused login from 127.0.0.2 for user "x\\" from 10.9.9.9 for user \\""',
              'Refused login from 127.0.0.2 for user "bob"',
              "Banned 127.0.0.2 for 1 s after 3 refused logins within 60 s",
              'Refused login from 127.0.0.3 for user "%s..."' % ("u" * 61),
              "Refused connection from 127.0.0.2: banned",
              'Refused login from 127.0.0.1 for user "(management port)"',
              "Ban of 127.0.0.2 ended"]
    FOUND = ["127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.1"]

    def audit_events(self, lines):
        return [line for line in lines
                if line.startswith(("Refused ", "Banned ", "Ban of "))]

    def test_events_on_standard_error_and_the_filter_on_them(self):
        self.start()
        self.guess()
        self.server.wait_for_event("Ban of 127.0.0.2 ended", timeout=WAIT)
        events = self.audit_events(self.server.event_lines())
        self.assertEqual(events, self.EVENTS)

        # The same text as a syslog daemon writes it to a file, and as fail2ban's journald back
        # end presents an entry (no time stamp: the journal keeps it apart).
        directory = tempfile.mkdtemp(prefix="corvane-events-")
        self.addCleanup(shutil.rmtree, directory, True)
        pid = self.server.process.pid
        file_log = os.path.join(directory, "auth.log")
        with open(file_log, "w") as out:
            for event in self.server.event_lines():
                out.write("%s %s CorvaneService[%d]: %s\n"
                          % (time.strftime("%b %e %H:%M:%S"), HOST, pid, event))
        self.assertEqual(fail2ban_regex(file_log, "corvane"), self.FOUND)
        journal_log = os.path.join(directory, "journal.log")
        with open(journal_log, "w") as out:
            for event in self.server.event_lines():
                out.write("%s CorvaneService[%d]: %s\n" % (HOST, pid, event))
        self.assertEqual(fail2ban_regex(journal_log, "corvane[logtype=journal, datepattern={NONE}]"),
                         self.FOUND)

    @unittest.skipUnless(can_make_private_dev_log(),
                         "needs root and unshare for a private /dev/log")
    def test_the_system_log_gets_them_at_authpriv(self):
        directory = tempfile.mkdtemp(prefix="corvane-devlog-")
        self.addCleanup(shutil.rmtree, directory, True)
        socket_path = os.path.join(directory, "log")
        receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(receiver.close)
        receiver.bind(socket_path)
        script = os.path.join(directory, "private-dev-log.sh")
        with open(script, "w") as out:
            out.write(PRIVATE_DEV_LOG)
        # Read as a syslog daemon does, all along: a datagram socket holds only a few messages,
        # and a full one would block the service's next one.
        messages = []
        done = threading.Event()

        def receive():
            receiver.settimeout(0.2)
            while True:
                try:
                    messages.append(receiver.recv(65536).decode("utf-8", "replace"))
                except socket.timeout:
                    if done.is_set():
                        return
        reader = threading.Thread(target=receive)
        reader.start()
        try:
            self.start(prefix=("unshare", "--mount", "sh", script, socket_path))
            self.guess()
            self.server.wait_for_event("Ban of 127.0.0.2 ended", timeout=WAIT)
        finally:
            done.set()
            reader.join(timeout=WAIT)
        # "<PRI>Mmm dd hh:mm:ss CorvaneService[pid]: text", as glibc sends it.
        pattern = re.compile(r"^<(\d+)>(\w{3} [ \d]\d \d\d:\d\d:\d\d) CorvaneService\[(\d+)\]: (.*)$")
        parsed = [pattern.match(message) for message in messages]
        self.assertTrue(all(parsed), messages)
        audit = [m.group(4) for m in parsed if int(m.group(1)) == AUTHPRIV_NOTICE]
        self.assertEqual(audit, self.EVENTS)
        self.assertIn("Corvane Service started",
                      [m.group(4) for m in parsed if int(m.group(1)) == DAEMON_INFO])

        # What rsyslog writes to /var/log/auth.log from these messages.
        auth_log = os.path.join(directory, "auth.log")
        with open(auth_log, "w") as out:
            for m in parsed:
                if int(m.group(1)) == AUTHPRIV_NOTICE:
                    out.write("%s %s CorvaneService[%s]: %s\n"
                              % (m.group(2), HOST, m.group(3), m.group(4)))
        self.assertEqual(fail2ban_regex(auth_log, "corvane"), self.FOUND)


if __name__ == "__main__":
    unittest.main()
