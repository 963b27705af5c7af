"""Login defence on the real server, set through gc.xml, with clients on several 127.0.0.x
source addresses: the delay after a refused password (and none for good logins or other
sessions), bans that start at the threshold, refuse silently, spare other addresses, hold against
an ACCEPT rule and end on time, maxperip, logintimeout (a silent connection, a half-open TLS
handshake, a logged-in idle one), the management port's delay, and a flood of refused logins
from many addresses that leaves no thread or descriptor behind."""

import ftplib
import os
import shutil
import tempfile
import threading
import time
import unittest

from ftp_harness import CorvaneServer, ControlClient, User, rules_txt
from test_access_rules import SourceClient, expect_clean_stop
from test_load import open_counts

WAIT = 10
DELAY = 0.3
CLOSING = "421 Service not available, closing control connection."
LOGIN_TIMEOUT = "421 Login time limit reached, closing control connection."


def timed(action):
    start = time.monotonic()
    result = action()
    return result, time.monotonic() - start


class DefenceCase(unittest.TestCase):
    """A server with one account (bob/pw) and the given FTP elements."""

    settings = {}
    rules = None

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-defence-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.server = CorvaneServer(users=[User("bob", "pw", self.home)], rules=self.rules,
                                    settings=self.settings)
        self.addCleanup(self.server.close)
        self.server.start()
        expect_clean_stop(self, self.server)

    def client(self, source="127.0.0.1", timeout=WAIT):
        client = self.server.ftp_client(timeout=timeout, source=source)
        self.addCleanup(client.close)
        return client

    def arrival(self, source):
        """What a new connection from source receives first: its greeting, or b"" when closed."""
        client = SourceClient(self.server.ftp_port, source, timeout=WAIT)
        self.addCleanup(client.close)
        return client.arrival()

    def refuse(self, client, times=1):
        client.command("USER bob")
        return [client.command("PASS wrong").line for _ in range(times)]

    def wait_for_connections(self, count):
        """Bounded wait until the management port counts this many FTP connections."""
        deadline = time.monotonic() + WAIT
        while True:
            with self.server.management_client() as management:
                reply = management.command("USERSSTATUS " + self.server.password)
            if reply.line == "200 %d" % count:
                return
            if time.monotonic() > deadline:
                self.fail("connections: %s, wanted %d" % (reply.line, count))
            time.sleep(0.05)


class LoginDelayTest(DefenceCase):
    settings = {"logindelay": int(DELAY * 1000)}

    def test_refused_passwords_wait_and_nothing_else_does(self):
        guesser = self.client("127.0.0.2")
        other = self.client("127.0.0.3")
        self.assertEqual(guesser.command("USER bob").code, 331)
        replies = []
        waiting = threading.Thread(target=lambda: replies.append(timed(
            lambda: guesser.command("PASS wrong").line)))
        waiting.start()
        time.sleep(0.05)
        # Another session is answered at once while the guesser waits.
        noop, took = timed(lambda: other.command("NOOP").line)
        self.assertEqual(noop, "200 NOOP Command successful.")
        self.assertLess(took, DELAY / 2)
        waiting.join(WAIT)
        self.assertEqual(replies[0][0], "530 Not logged in.")
        self.assertGreater(replies[0][1], DELAY - 0.05)

        # The third refusal's 421 waits as well.
        self.assertEqual(guesser.command("PASS wrong").code, 530)
        closing, took = timed(lambda: guesser.command("PASS wrong").line)
        self.assertEqual(closing, CLOSING)
        self.assertGreater(took, DELAY - 0.05)

        # A good login with a real client is not delayed.
        ftp, took = timed(lambda: self._ftplib_login())
        self.assertLess(took, DELAY)
        ftp.quit()

    def _ftplib_login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.ftp_port, timeout=WAIT)
        ftp.login("bob", "pw")
        return ftp

    def test_a_wrong_management_password_waits(self):
        with self.server.management_client(timeout=WAIT) as management:
            reply, took = timed(lambda: management.command("USERSSTATUS wrong").line)
            self.assertEqual(reply, "201 Authorization failed")
            self.assertGreater(took, DELAY - 0.05)
            reply, took = timed(
                lambda: management.command("USERSSTATUS " + self.server.password).line)
            self.assertEqual(reply, "200 0")
            self.assertLess(took, DELAY)


class BanTest(DefenceCase):
    settings = {"banfailures": 3, "banwindow": 30, "banduration": 2}
    # The ACCEPT rule admits every loopback address, and does not lift a ban.
    rules = rules_txt("REJECT", ["ACCEPT 127.0.0.0/8"])

    def test_ban_starts_at_the_threshold_refuses_silently_and_ends_on_time(self):
        first = self.client("127.0.0.2")
        self.assertEqual(self.refuse(first, 2), ["530 Not logged in."] * 2)
        first.close()
        second = self.client("127.0.0.2")
        second.command("USER bob")
        self.assertEqual(second.command("PASS pw").code, 230)  # a good login counts for nothing
        self.assertTrue(self.arrival("127.0.0.2").startswith(b"220 "))
        self.assertEqual(self.refuse(second), ["530 Not logged in."])  # the third: banned
        banned_at = time.monotonic()

        self.assertEqual(self.arrival("127.0.0.2"), b"")  # closed without a reply
        self.assertTrue(self.arrival("127.0.0.3").startswith(b"220 "))
        with ftplib.FTP() as ftp:  # a real client from another address is served
            ftp.connect("127.0.0.1", self.server.ftp_port, timeout=WAIT,
                        source_address=("127.0.0.4", 0))
            ftp.login("bob", "pw")
            self.assertEqual(ftp.pwd(), "/")
        # The connection opened before the ban goes on.
        self.assertEqual(second.command("NOOP").code, 200)

        self.server.wait_for_event("Ban of 127.0.0.2 ended", timeout=WAIT)
        self.assertGreater(time.monotonic() - banned_at, 1.5)
        self.assertLess(time.monotonic() - banned_at, 6)
        self.assertTrue(self.arrival("127.0.0.2").startswith(b"220 "))

        self.assertIn("127.0.0.2 Rejecting as banned.", self.server.main_log_messages())
        events = [line for line in self.server.event_lines()
                  if "127.0.0.2" in line and "Configuring" not in line]
        self.assertEqual(events, ['Refused login from 127.0.0.2 for user "bob"'] * 3 + [
            "Banned 127.0.0.2 for 2 s after 3 refused logins within 30 s",
            "Refused connection from 127.0.0.2: banned",
            "Ban of 127.0.0.2 ended"])

    def test_a_ban_that_ends_while_the_address_connects(self):
        client = self.client("127.0.0.5")
        self.refuse(client, 3)
        # Connect again and again across the ban's end: each is either closed at once or greeted,
        # never left hanging, and once greeted never refused again.
        deadline = time.monotonic() + 6
        greeted = False
        while time.monotonic() < deadline and not greeted:
            first = self.arrival("127.0.0.5")
            self.assertIn(first[:4], (b"", b"220 "))
            greeted = first.startswith(b"220 ")
            time.sleep(0.02)
        self.assertTrue(greeted)
        self.assertTrue(self.arrival("127.0.0.5").startswith(b"220 "))


class MaxPerIpTest(DefenceCase):
    settings = {"maxperip": 2}

    def test_the_next_connection_from_an_address_gets_421(self):
        first = self.client("127.0.0.2")
        second = self.client("127.0.0.2")
        third = self.client("127.0.0.2")
        self.assertEqual(third.greeting.line, CLOSING)
        self.assertTrue(third.closed_by_peer())
        self.client("127.0.0.3")  # another address is served
        self.assertEqual(second.command("NOOP").code, 200)
        # Connections closing as others open: each freed place is served again.
        for _ in range(10):
            first.command("QUIT")
            first.close()
            self.wait_for_connections(2)
            first = self.client("127.0.0.2")
            self.assertTrue(first.greeting.line.startswith("220 "), first.greeting)
            over = self.client("127.0.0.2")
            self.assertEqual(over.greeting.line, CLOSING)


class LoginTimeoutTest(DefenceCase):
    settings = {"logintimeout": 1}

    def test_silent_connections_are_closed_and_logged_in_ones_stay(self):
        baseline = open_counts(self.server.process.pid)
        logged_in = self.client()
        logged_in.command("USER bob")
        self.assertEqual(logged_in.command("PASS pw").code, 230)
        start = time.monotonic()
        silent = self.client("127.0.0.2")
        handshake = self.client("127.0.0.3")
        self.assertEqual(handshake.command("AUTH TLS").code, 234)  # and never a ClientHello
        half = self.client("127.0.0.4")
        half.send_raw(b"USER b")

        self.assertEqual(silent.read_reply().line, LOGIN_TIMEOUT)
        self.assertTrue(silent.closed_by_peer())
        took = time.monotonic() - start
        self.assertGreater(took, 0.8)
        self.assertLess(took, 5)
        self.assertTrue(handshake.closed_by_peer())
        self.assertEqual(half.read_reply().line, LOGIN_TIMEOUT)
        self.wait_for_connections(1)

        time.sleep(1.2)  # once logged in, no limit applies
        self.assertEqual(logged_in.command("NOOP").code, 200)
        logged_in.command("QUIT")
        self.wait_for_connections(0)
        deadline = time.monotonic() + WAIT
        while open_counts(self.server.process.pid) != baseline and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(open_counts(self.server.process.pid), baseline)


class FloodTest(DefenceCase):
    settings = {"banfailures": 5, "banwindow": 600, "banduration": 900, "maxperip": 4}

    def test_refused_logins_from_many_addresses_leave_nothing_behind(self):
        pid = self.server.process.pid
        baseline = open_counts(pid)

        def rss_kib():
            with open("/proc/%d/status" % pid) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
            return 0

        # 2,000 addresses, three refused logins each, on eight client threads; then bans.
        addresses = ["127.1.%d.%d" % (i // 250, 1 + i % 250) for i in range(2000)]
        failures = []

        def guess(part):
            for address in part:
                try:
                    with ControlClient(self.server.ftp_port, timeout=WAIT,
                                       source=address) as client:
                        client.command("USER \x01\x02" + address)
                        for _ in range(3):
                            client.command("PASS wrong")
                except (OSError, TimeoutError) as error:
                    failures.append("%s: %s" % (address, error))

        rss_before = rss_kib()
        threads = [threading.Thread(target=guess, args=(addresses[i::8],)) for i in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        self.assertEqual(failures, [])
        self.wait_for_connections(0)
        # The tables of 2,000 addresses are small; a wide band only. (Under the sanitizers
        # freed memory waits in a quarantine of its own, so the size tells nothing there.)
        if not os.environ.get("ASAN_OPTIONS"):
            self.assertLess(rss_kib() - rss_before, 32 * 1024)
        deadline = time.monotonic() + WAIT
        while open_counts(pid) != baseline and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(open_counts(pid), baseline)
        # Other clients are still served.
        self.assertTrue(self.arrival("127.0.0.9").startswith(b"220 "))


if __name__ == "__main__":
    unittest.main()
