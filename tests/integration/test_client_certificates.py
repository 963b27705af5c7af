"""Client certificates (gc.xml clientca and clientcrl) against the real server, with certificates
made by openssl in the test: a certificate the CA signed is accepted on the explicit and the
implicit port (Python's ssl and curl --cert); one of another CA, an expired one and a revoked one
end the handshake with a main.log line saying why; a client without a certificate still logs in
with its password; a protected data connection must present the control connection's
certificate; SIGHUP reads the revocation lists again; and users.xml's certificate element: `login`
logs the account named by the certificate in without a password (a raw client and curl),
`required` refuses a password login without the account's own certificate, counted by the
defence like a wrong password."""

import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from ftp_harness import (CorvaneServer, ControlClient, HomeFiles, User, account_rules,
                         close_server, free_port)
from test_data_connections import open_passive, read_all
from tls_certificates import TestCa

WAIT = 20
AUTH_OK = "234 AUTH Command OK. Initializing SSL"
BY_CERTIFICATE = "232 User logged in, authorized by security data exchange."
LOGGED_IN = "230 User logged in, proceed."
REFUSED_LOGIN = "530 Not logged in."
FOREIGN = "504 Data port can only be used by the same IP address used by the control connection."
REFUSED = (ssl.SSLError, ConnectionError, OSError)


def context_with(certificate=None):
    """A client context that accepts the server's self-signed certificate and presents the
    given one (an Issued), or none."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if certificate is not None:
        context.load_cert_chain(certificate.cert, certificate.key)
    return context


class TlsControl(ControlClient):
    """A protected control connection: implicit (TLS from the first byte) or explicit (AUTH
    TLS), presenting a client certificate or none. Construction fails with one of REFUSED when
    the server refuses the handshake: TLS 1.3 clients learn it at their first read, which the
    greeting (implicit) or a NOOP (explicit) is."""

    def __init__(self, port, certificate=None, implicit=False):
        self.timeout = WAIT
        self.buffer = b""
        self.tls_context = context_with(certificate)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        try:
            if implicit:
                self.sock = self.tls_context.wrap_socket(self.sock)
                self.greeting = self.read_reply()
                return
            self.greeting = self.read_reply()
            if self.command("AUTH TLS").line != AUTH_OK:
                raise AssertionError("AUTH TLS refused")
            self.sock = self.tls_context.wrap_socket(self.sock)
            self.command("NOOP")
        except BaseException:
            self.sock.close()
            raise

    def login(self, user="bob", password="pw"):
        assert self.command("USER " + user).code == 331
        assert self.command("PASS " + password).code == 230
        assert self.command("PBSZ 0").code == 200
        assert self.command("PROT P").code == 200


class ClientCertificateTest(HomeFiles, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="corvane-client-certs-")
        cls.certificates = tempfile.mkdtemp(prefix="corvane-client-ca-")
        cls.ca = TestCa(cls.certificates, "Partner CA")
        stranger = TestCa(cls.certificates, "Stranger CA")
        cls.alice = cls.ca.issue("alice")
        cls.bob = cls.ca.issue("bob")
        cls.erin = cls.ca.issue("erin")
        cls.expired = cls.ca.issue("carol", days=(-3, -1))
        cls.revoked = cls.ca.issue("dave")
        cls.ca.revoke(cls.revoked)
        cls.crl = cls.ca.crl()
        cls.rita = cls.ca.issue("rita")
        cls.stranger = stranger.issue("alice", name="stranger")
        cls.implicit = free_port()
        cls.server = CorvaneServer(
            users=[User("bob", "pw", cls.home, extra=account_rules(certificate="login")),
                   User("alice", "pw", cls.home, extra=account_rules(certificate="login")),
                   User("rita", "pw", cls.home, extra=account_rules(certificate="required"))],
            settings={"implicitport": cls.implicit, "requiretls": 1, "clientca": cls.ca.cert,
                      "clientcrl": cls.crl})
        cls.server.start()
        cls.server.wait_until_accepting([cls.implicit])

    @classmethod
    def tearDownClass(cls):
        close_server(cls.server, cls.home, cls.certificates)

    def session(self, certificate=None, implicit=False):
        client = TlsControl(self.implicit if implicit else self.server.ftp_port, certificate,
                            implicit)
        self.addCleanup(client.close)
        return client

    def refusals(self):
        return [m for m in self.server.main_log_messages() if "TLS handshake failed" in m]

    def next_refusal(self, before):
        """The main.log line of the refusal after the first `before` ones (a bounded wait)."""
        deadline = time.monotonic() + WAIT
        while len(self.refusals()) <= before:
            self.assertLess(time.monotonic(), deadline, "no refusal in main.log")
            time.sleep(0.05)
        return self.refusals()[before]

    def wait_for_new_message(self, before, text):
        """Bounded wait for a main.log message after the first `before` ones containing text."""
        deadline = time.monotonic() + WAIT
        while not any(text in m for m in self.server.main_log_messages()[before:]):
            self.assertLess(time.monotonic(), deadline, "no %r in main.log" % text)
            time.sleep(0.05)

    def test_certificates_of_the_ca_are_accepted_and_others_refused(self):
        cases = [("no certificate", None, None),
                 ("signed by the CA", self.alice, None),
                 ("another CA", self.stranger, "unable to get local issuer certificate"),
                 ("expired", self.expired, "certificate has expired"),
                 ("revoked", self.revoked, "certificate revoked")]
        for implicit in (False, True):
            for name, certificate, reason in cases:
                with self.subTest(name, implicit=implicit):
                    before = len(self.refusals())
                    if reason is None:
                        client = self.session(certificate, implicit)
                        client.login()
                        self.assertEqual(client.command("PWD").code, 257)
                        self.assertEqual(len(self.refusals()), before)
                        continue
                    with self.assertRaises(REFUSED):
                        self.session(certificate, implicit)
                    line = self.next_refusal(before)
                    self.assertTrue(line.startswith("127.0.0.1 %s TLS handshake failed: "
                                                    % ("Implicit FTPS" if implicit else "AUTH")),
                                    line)
                    self.assertIn("certificate verify failed (%s)" % reason, line)

    def test_curl_presents_its_certificate(self):
        self.write("f.txt", b"for partners")
        urls = ["ftps://bob:pw@127.0.0.1:%d/f.txt" % self.implicit,
                "ftp://bob:pw@127.0.0.1:%d/f.txt" % self.server.ftp_port]
        for url in urls:
            with self.subTest(url=url):
                curl = ["curl", "-sS", "-k", "--ssl-reqd", "--max-time", str(WAIT), url]
                good = subprocess.run([*curl, "--cert", self.alice.cert, "--key", self.alice.key],
                                      capture_output=True, timeout=WAIT * 2)
                self.assertEqual(good.returncode, 0, good.stderr)
                self.assertEqual(good.stdout, b"for partners")
                foreign = subprocess.run(
                    [*curl, "--cert", self.stranger.cert, "--key", self.stranger.key],
                    capture_output=True, timeout=WAIT * 2)
                self.assertNotEqual(foreign.returncode, 0)
                self.assertEqual(foreign.stdout, b"")

    def test_a_data_connection_presents_the_control_connections_certificate(self):
        self.write("f.txt", b"data")
        client = self.session(self.alice)
        client.login()
        cases = [("the session resumed", lambda: client.tls_context, True, "226"),
                 ("the same certificate anew", lambda: context_with(self.alice), False, "226"),
                 ("another certificate of the CA", lambda: context_with(self.bob), False, "504"),
                 ("no certificate", lambda: context_with(None), False, "504")]
        for name, context, resume, final in cases:
            with self.subTest(name):
                raw = open_passive(client)
                client.send_line("RETR f.txt")
                self.assertEqual(client.read_reply().code, 150)
                session = client.sock.session if resume else None
                try:
                    with context().wrap_socket(raw, session=session) as data:
                        self.assertEqual(data.session_reused, resume)
                        received = read_all(data)
                except REFUSED:
                    received = None
                finally:
                    raw.close()
                reply = client.read_reply()
                if final == "226":
                    self.assertEqual(reply.line, "226 Closing data connection.")
                    self.assertEqual(received, b"data")
                else:
                    self.assertEqual(reply.line, FOREIGN)
                    self.assertFalse(received)
                self.assertEqual(client.command("NOOP").code, 200)

    def test_accounts_held_to_or_logged_in_by_a_certificate(self):
        self.write("f.txt", b"by certificate")
        no_certificate = 'User "rita" presented no client certificate (certificate)'
        foreign = 'User "rita" presented the client certificate of "alice" (certificate)'
        # (case, certificate, user, password or None, the login's replies, main.log's reason)
        cases = [("login: the account's certificate", self.alice, "alice", None,
                  [BY_CERTIFICATE], None),
                 ("login: another account's certificate", self.alice, "bob", "pw",
                  ["331 User name okay, need password.", LOGGED_IN], None),
                 ("login: no certificate", None, "alice", "pw",
                  ["331 User name okay, need password.", LOGGED_IN], None),
                 ("required: no certificate", None, "rita", "pw",
                  ["331 User name okay, need password.", REFUSED_LOGIN], no_certificate),
                 ("required: another account's certificate", self.alice, "rita", "pw",
                  ["331 User name okay, need password.", REFUSED_LOGIN], foreign),
                 ("required: its certificate, a wrong password", self.rita, "rita", "wrong",
                  ["331 User name okay, need password.", REFUSED_LOGIN], None),
                 ("required: its certificate and password", self.rita, "rita", "pw",
                  ["331 User name okay, need password.", LOGGED_IN], None)]
        for implicit in (False, True):
            for name, certificate, user, password, replies, reason in cases:
                with self.subTest(name, implicit=implicit):
                    before = len(self.server.main_log_messages())
                    client = self.session(certificate, implicit)
                    got = [client.command("USER " + user).line]
                    if password is not None:
                        got.append(client.command("PASS " + password).line)
                    self.assertEqual(got, replies)
                    if reason is not None:
                        self.wait_for_new_message(before, reason)
                    if replies[-1] == REFUSED_LOGIN:
                        self.assertEqual(client.command("PWD").line, REFUSED_LOGIN)
                        continue
                    # Logged in as any session is: a protected download works.
                    self.assertEqual(client.command("PBSZ 0").code, 200)
                    self.assertEqual(client.command("PROT P").code, 200)
                    raw = open_passive(client)
                    client.send_line("RETR f.txt")
                    self.assertEqual(client.read_reply().code, 150)
                    with client.tls_context.wrap_socket(raw, session=client.sock.session) as data:
                        self.assertEqual(read_all(data), b"by certificate")
                    self.assertEqual(client.read_reply().line, "226 Closing data connection.")
        self.assertIn('User "alice" logged in by the client certificate with serial %s from '
                      "127.0.0.1" % self.alice.serial, self.server.main_log_messages())

    def test_curl_logs_in_by_its_certificate_alone(self):
        self.write("g.txt", b"no password")
        for url in ("ftps://alice@127.0.0.1:%d/g.txt" % self.implicit,
                    "ftp://alice@127.0.0.1:%d/g.txt" % self.server.ftp_port):
            with self.subTest(url=url):
                result = subprocess.run(
                    ["curl", "-sS", "-k", "--ssl-reqd", "--max-time", str(WAIT), url,
                     "--cert", self.alice.cert, "--key", self.alice.key],
                    capture_output=True, timeout=WAIT * 2)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, b"no password")

    def test_sighup_reads_the_revocation_lists_again(self):
        self.session(self.erin).login()
        self.ca.revoke(self.erin)
        self.ca.crl()  # the same file the server reads
        self.server.signal(signal.SIGHUP)
        self.server.wait_for_log("TLS certificate reloaded from ")
        before = len(self.refusals())
        with self.assertRaises(REFUSED):
            self.session(self.erin)
        self.assertIn("certificate verify failed (certificate revoked)",
                      self.next_refusal(before))
        self.session(self.alice).login()


class CertificateDefenceTest(unittest.TestCase):
    """A login refused for its certificate counts toward a ban like a wrong password; a PASS
    after a certificate login is out of sequence and counts for nothing."""

    def test_refusals_for_the_certificate_are_counted(self):
        home = tempfile.mkdtemp(prefix="corvane-certificate-defence-")
        self.addCleanup(shutil.rmtree, home, True)
        ca = TestCa(home, "Partner CA")
        alice = ca.issue("alice")
        server = CorvaneServer(
            users=[User("alice", "pw", home, extra=account_rules(certificate="login")),
                   User("rita", "pw", home, extra=account_rules(certificate="required"))],
            settings={"clientca": ca.cert, "banfailures": "2", "banwindow": "600"})
        self.addCleanup(server.close)
        server.start()

        def session(certificate=None):
            client = TlsControl(server.ftp_port, certificate)
            self.addCleanup(client.close)
            return client

        client = session(alice)
        self.assertEqual(client.command("USER alice").line, BY_CERTIFICATE)
        for _ in range(2):
            self.assertEqual(client.command("PASS wrong").line, "503 Already logged in.")
        self.assertEqual(client.command("PWD").code, 257)
        for _ in range(2):
            client = session()  # still admitted: the PASSes after 232 were not counted
            self.assertEqual(client.command("USER rita").code, 331)
            self.assertEqual(client.command("PASS pw").line, REFUSED_LOGIN)
        server.wait_for_event("Banned 127.0.0.1 for 900 s after 2 refused logins within 600 s")


if __name__ == "__main__":
    unittest.main()
