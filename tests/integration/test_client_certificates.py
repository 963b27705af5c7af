"""Client certificates (gc.xml clientca and clientcrl) against the real server, with certificates
made by openssl in the test: a certificate the CA signed is accepted on the explicit and the
implicit port (Python's ssl and curl --cert); one of another CA, an expired one and a revoked one
end the handshake with a main.log line saying why; a client without a certificate still logs in
with its password; a protected data connection must present the control connection's
certificate; and SIGHUP reads the revocation lists again."""

import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from ftp_harness import CorvaneServer, ControlClient, HomeFiles, User, free_port
from test_data_connections import open_passive, read_all
from tls_certificates import TestCa

WAIT = 20
AUTH_OK = "234 AUTH Command OK. Initializing SSL"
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
        cls.stranger = stranger.issue("alice", name="stranger")
        cls.implicit = free_port()
        cls.server = CorvaneServer(
            users=[User("bob", "pw", cls.home)],
            settings={"implicitport": cls.implicit, "requiretls": 1, "clientca": cls.ca.cert,
                      "clientcrl": cls.crl})
        cls.server.start()
        cls.server.wait_until_accepting([cls.implicit])

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        stderr = cls.server.stderr_text()
        cls.server.close()
        shutil.rmtree(cls.home, True)
        shutil.rmtree(cls.certificates, True)
        if status != 0 or "Sanitizer" in stderr or "runtime error" in stderr:
            raise AssertionError("server ended with %s:\n%s" % (status, stderr))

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


if __name__ == "__main__":
    unittest.main()
