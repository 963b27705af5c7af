"""Implicit FTPS (gc.xml implicitport) against the real server: curl and lftp with ftps://
(listings, downloads and uploads, passive and active), openssl s_client, the TLS commands inside
an implicit session (AUTH refused, PBSZ and PROT as usual, REIN staying in TLS), data protected
from the start, failed and unfinished handshakes, the rules, bans and limits of the plain port,
the transfer log, and a session behind HAProxy sending the PROXY protocol."""

import hashlib
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_harness import (CorvaneServer, ControlClient, HomeFiles, User, close_server, free_port,
                         port_accepts, rules_txt)
from test_access_rules import expect_clean_stop
from test_ftps import client_context
from test_data_connections import listen_active, login, open_passive, read_all

WAIT = 20
KIB = 1024
CLOSING = "226 Closing data connection."
ABOUT_TO_OPEN = "150 File status okay; about to open data connection."
PBSZ_OK = "200 PBSZ Command OK. Protection buffer size set to 0."
ALREADY = "503 Already protected by TLS."
REFUSED_SOURCE = "127.0.0.5"   # named by a REJECT rule
LIMITED_SOURCE = "127.0.0.6"   # held to maxperip
BANNED_SOURCE = "127.0.0.7"    # refused logins until banned
BALANCER_SOURCE = "127.0.0.2"  # HAProxy's side of its connections to the server


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class ImplicitClient(ControlClient):
    """A control connection to the implicit FTPS port: TLS from the first byte, then the
    greeting through it."""

    def __init__(self, port, timeout=WAIT, source=None):
        self.timeout = timeout
        raw = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                       source_address=(source, 0) if source else None)
        self.tls_context = client_context()
        self.sock = self.tls_context.wrap_socket(raw)
        self.buffer = b""
        self.greeting = self.read_reply()


def handshake_refused(port, source):
    """Connects from source and tries a handshake: True when the server closes the connection
    before the handshake completes, having sent no byte in plain text."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=WAIT, source_address=(source, 0))
    try:
        raw.settimeout(WAIT)
        first = raw.recv(1, socket.MSG_PEEK)
        if first:
            return False
        return True
    except ConnectionResetError:
        return True
    finally:
        raw.close()


class ImplicitFtpsTest(HomeFiles, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="corvane-implicit-")
        cls.logs = tempfile.mkdtemp(prefix="corvane-implicit-logs-")
        cls.implicit = free_port()
        cls.xferlog = os.path.join(cls.logs, "xferlog")
        settings = {"implicitport": cls.implicit, "logintimeout": 3, "requiretls": 1,
                    "maxperip": 3, "banfailures": 2, "proxyfrom": BALANCER_SOURCE,
                    "xferlog": cls.xferlog}
        cls.server = CorvaneServer(users=[User("bob", "pw", cls.home)], settings=settings,
                                   rules=rules_txt("ACCEPT", ["REJECT " + REFUSED_SOURCE]))
        cls.server.start()
        cls.server.wait_until_accepting([cls.implicit])
        cls.url = "ftps://bob:pw@127.0.0.1:%d/" % cls.implicit

    @classmethod
    def tearDownClass(cls):
        close_server(cls.server, cls.home, cls.logs)

    def setUp(self):
        for name in os.listdir(self.home):
            os.remove(os.path.join(self.home, name))

    def client(self, source=None):
        client = ImplicitClient(self.implicit, source=source)
        self.addCleanup(client.close)
        return client

    def run_client(self, args):
        result = subprocess.run(args, capture_output=True, timeout=WAIT * 3)
        self.assertEqual(result.returncode, 0, "%s failed: %r" % (args[0], result.stderr))
        return result.stdout

    def transfer_lines(self):
        try:
            with open(self.xferlog) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def handshake_failures(self):
        return [m for m in self.server.main_log_messages() if "TLS handshake failed" in m]

    # --- real clients ------------------------------------------------------------------------

    def test_curl_and_lftp_list_download_and_upload_in_both_modes(self):
        content = os.urandom(300 * KIB + 7)
        self.write("down.bin", content)
        local = tempfile.mkdtemp(prefix="corvane-implicit-local-")
        self.addCleanup(shutil.rmtree, local, True)
        upload = os.path.join(local, "upload.bin")
        with open(upload, "wb") as out:
            out.write(content)
        logged_before = len(self.transfer_lines())
        curl = ["curl", "-sS", "-k", "--max-time", str(WAIT)]
        # curl only in passive mode: Debian 12's curl (7.88) cannot accept an active data
        # connection over TLS from any server ("sa_addr inet_ntop() failed"), explicit FTPS too.
        with self.subTest(client="curl", mode="passive"):
            self.assertIn(b"down.bin", self.run_client([*curl, self.url]))
            got = self.run_client([*curl, self.url + "down.bin"])
            self.assertEqual(sha256(got), sha256(content))
            self.run_client([*curl, "-T", upload, self.url + "curl.bin"])
            self.assertEqual(sha256(self.read("curl.bin")), sha256(content))
        for mode, lftp_passive in (("passive", "on"), ("active", "off")):
            with self.subTest(client="lftp", mode=mode):
                copy = os.path.join(local, "lftp-%s.bin" % mode)
                script = ("set ssl:verify-certificate no; set ftp:passive-mode %s; "
                          "set net:max-retries 1; set net:timeout %d; "
                          "open -u bob,pw ftps://127.0.0.1:%d; ls; get down.bin -o %s; "
                          "put %s -o lftp-%s.bin; bye"
                          % (lftp_passive, WAIT, self.implicit, copy, upload, mode))
                self.assertIn(b"down.bin", self.run_client(["lftp", "-c", script]))
                with open(copy, "rb") as got:
                    self.assertEqual(sha256(got.read()), sha256(content))
                self.assertEqual(sha256(self.read("lftp-%s.bin" % mode)), sha256(content))
        # Every download and upload has its line in the transfer log, as on the plain port.
        lines = self.transfer_lines()[logged_before:]
        self.assertEqual(len(lines), 6, lines)
        self.assertEqual(sum(" o r bob ftp 0 * c" in line for line in lines), 3, lines)
        self.assertEqual(sum(" i r bob ftp 0 * c" in line for line in lines), 3, lines)

    def test_openssl_s_client_speaks_ftp_from_the_first_byte(self):
        result = subprocess.run(
            ["openssl", "s_client", "-connect", "127.0.0.1:%d" % self.implicit, "-quiet",
             "-verify_quiet"],
            input=b"USER bob\r\nPASS pw\r\nPWD\r\nQUIT\r\n", capture_output=True, timeout=WAIT)
        replies = result.stdout.decode().splitlines()
        self.assertEqual([line[:3] for line in replies], ["220", "331", "230", "257", "221"],
                         result.stdout + result.stderr)
        self.assertTrue(replies[0].startswith("220 Corvane Server ("), replies)

    # --- the TLS commands ----------------------------------------------------------------------

    def test_tls_commands_inside_an_implicit_session(self):
        scripts = {
            "AUTH of any kind": [("AUTH TLS", ALREADY), ("AUTH SSL", ALREADY),
                                 ("AUTH tls", ALREADY), ("NOOP", None)],
            "PBSZ and PROT as usual": [
                ("PROT P", "503 PBSZ Data Buffer Size required."),
                ("PBSZ 0", PBSZ_OK),
                ("PROT P", "200 PROT Command OK. Using Private data connection"),
                ("PROT C", "200 PROT Command OK. Using Clear data connection"),
                ("PROT X", "504 Command not implemented for that parameter.")],
            "a login needs no AUTH": [("USER bob", "331 User name okay, need password."),
                                      ("PASS pw", "230 User logged in, proceed.")],
            "CCC as written": [("CCC", "530 Not logged in."), ("USER bob", None),
                               ("PASS pw", None),
                               ("CCC", "534 Clear command channel is not permitted."),
                               ("NOOP", None)],
        }
        for name, steps in scripts.items():
            with self.subTest(name), ImplicitClient(self.implicit) as client:
                for command, expected in steps:
                    reply = client.command(command)
                    if expected is None:
                        self.assertLess(reply.code, 400, (command, reply))
                    else:
                        self.assertEqual(reply.line, expected, command)

    def retrieve(self, client, mode, protected):
        """RETR f.bin over a data connection of the mode, wrapped in TLS when protected."""
        if mode == "passive":
            raw = open_passive(client)

            def connect():
                return raw
        else:
            listener = listen_active(client)

            def connect():
                connection, _ = listener.accept()
                listener.close()
                connection.settimeout(WAIT)
                return connection
        client.send_line("RETR f.bin")
        self.assertEqual(client.read_reply().line, ABOUT_TO_OPEN)
        data = connect()
        if protected:
            data = client.tls_context.wrap_socket(data, session=client.sock.session)
        with data:
            received = read_all(data)
        self.assertEqual(client.read_reply().line, CLOSING)
        return received

    def test_data_is_protected_from_the_start_prot_c_clears_it_and_rein_restores_it(self):
        content = os.urandom(64 * KIB)
        self.write("f.bin", content)
        client = self.client()
        login(client)
        for mode in ("passive", "active"):
            with self.subTest(mode=mode, protection="from the start"):
                self.assertEqual(self.retrieve(client, mode, protected=True), content)
        self.assertEqual(client.command("PBSZ 0").line, PBSZ_OK)
        self.assertEqual(client.command("PROT C").code, 200)
        for mode in ("passive", "active"):
            with self.subTest(mode=mode, protection="PROT C"):
                self.assertEqual(self.retrieve(client, mode, protected=False), content)
        # REIN returns to how the session began: still in TLS, data protected again.
        self.assertEqual(client.command("REIN").line, "220 Service ready for new user.")
        self.assertEqual(client.command("AUTH TLS").line, ALREADY)
        login(client)
        self.assertEqual(self.retrieve(client, "passive", protected=True), content)

    def test_requiretls_2_refuses_prot_c_on_the_implicit_port(self):
        implicit = free_port()
        server = CorvaneServer(users=[User("bob", "pw", self.home)],
                               settings={"implicitport": implicit, "requiretls": 2})
        self.addCleanup(server.close)
        server.start()
        expect_clean_stop(self, server)
        server.wait_until_accepting([implicit])
        self.write("f.bin", b"protected")
        client = ImplicitClient(implicit)
        self.addCleanup(client.close)
        login(client)
        self.assertEqual(client.command("PBSZ 0").line, PBSZ_OK)
        self.assertEqual(client.command("PROT C").line,
                         "534 Request denied for policy reasons: data must be protected.")
        self.assertEqual(self.retrieve(client, "passive", protected=True), b"protected")

    # --- faults and the rules of the plain port ------------------------------------------------

    def test_failed_and_unfinished_handshakes_close_with_one_log_line_each(self):
        before = len(self.handshake_failures())
        with socket.create_connection(("127.0.0.1", self.implicit), timeout=WAIT) as plain:
            plain.sendall(b"USER bob\r\n")
            self.assertEqual(plain.recv(100), b"")  # closed without a reply
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.implicit), timeout=WAIT) as silent:
            self.assertEqual(silent.recv(100), b"")  # the login time limit (3 s) ends it
        self.assertLess(time.monotonic() - started, 10)
        self.assertGreater(time.monotonic() - started, 2.5)
        self.server.wait_for_log("did not complete in time")
        failures = self.handshake_failures()[before:]
        self.assertEqual(len(failures), 2, failures)
        self.assertTrue(failures[0].startswith("127.0.0.1 Implicit FTPS TLS handshake failed: "),
                        failures)
        self.assertIn("wrong version number", failures[0])
        self.assertEqual(failures[1], "127.0.0.1 Implicit FTPS TLS handshake failed: "
                                      "The TLS handshake did not complete in time.")

    def test_rules_limits_and_bans_apply_as_on_the_plain_port(self):
        with self.subTest("a rule refuses the client before any handshake"):
            before = len(self.handshake_failures())
            self.assertTrue(handshake_refused(self.implicit, REFUSED_SOURCE))
            self.server.wait_for_log(REFUSED_SOURCE + " Rejecting as per rules.")
            self.assertEqual(len(self.handshake_failures()), before)
        with self.subTest("maxperip counts both ports"):
            plain = ControlClient(self.server.ftp_port, source=LIMITED_SOURCE, timeout=WAIT)
            self.addCleanup(plain.close)
            self.client(LIMITED_SOURCE)
            self.client(LIMITED_SOURCE)
            # The fourth from the address gets no plain-text 421 on the implicit port.
            self.assertTrue(handshake_refused(self.implicit, LIMITED_SOURCE))
        with self.subTest("refused logins ban the address on both ports"):
            for _ in range(2):
                client = self.client(BANNED_SOURCE)
                client.command("USER bob")
                self.assertEqual(client.command("PASS wrong").line, "530 Not logged in.")
                client.close()
            self.server.wait_for_event("Banned %s for 900 s after 2 refused logins within "
                                       "600 s" % BANNED_SOURCE)
            self.assertTrue(handshake_refused(self.implicit, BANNED_SOURCE))
            self.server.wait_for_log(BANNED_SOURCE + " Rejecting as banned.")

    # --- behind a load balancer ----------------------------------------------------------------

    def test_behind_haproxy_sending_the_proxy_protocol(self):
        haproxy = shutil.which("haproxy") or (os.path.exists("/usr/sbin/haproxy")
                                              and "/usr/sbin/haproxy")
        if not haproxy:
            self.skipTest("haproxy is not installed")
        front = free_port()
        directory = tempfile.mkdtemp(prefix="corvane-haproxy-")
        self.addCleanup(shutil.rmtree, directory, True)
        config = os.path.join(directory, "haproxy.cfg")
        with open(config, "w") as out:
            out.write("defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n"
                      "  timeout server 60s\n"
                      "frontend implicit_ftps\n  bind 127.0.0.1:%d\n  default_backend corvane\n"
                      "backend corvane\n"
                      "  server node 127.0.0.1:%d send-proxy-v2 source %s\n"
                      % (front, self.implicit, BALANCER_SOURCE))
        messages = os.path.join(directory, "haproxy.log")
        with open(messages, "wb") as log:
            balancer = subprocess.Popen([haproxy, "-db", "-f", config], stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=log)

        def stop_balancer():
            balancer.terminate()
            try:
                balancer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                balancer.kill()
                balancer.wait(timeout=10)
        self.addCleanup(stop_balancer)
        deadline = time.monotonic() + WAIT
        while not port_accepts(front):
            if balancer.poll() is not None:
                with open(messages) as log:
                    self.fail("haproxy ended: %s" % log.read())
            self.assertLess(time.monotonic(), deadline, "haproxy does not listen")
            time.sleep(0.05)

        self.write("f.bin", b"through the balancer")
        logged_before = len(self.transfer_lines())
        # Control through HAProxy, passive data straight to the node (as the cluster has it).
        got = self.run_client(["curl", "-sS", "-k", "--max-time", str(WAIT),
                               "ftps://bob:pw@127.0.0.1:%d/f.bin" % front])
        self.assertEqual(got, b"through the balancer")
        # The header named the client: the transfer log has it, not the balancer's address.
        line = self.transfer_lines()[logged_before]
        self.assertRegex(line, r" 127\.0\.0\.1 20 /f\.bin b _ o r bob ")
        self.assertNotIn(BALANCER_SOURCE, line)


if __name__ == "__main__":
    unittest.main()
