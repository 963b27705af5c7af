"""Certificates renewed while the server runs: SIGHUP reads the certificate and key again, new
handshakes (explicit and implicit) get the new one while a session that is downloading keeps its
own and finishes; a pair that does not load keeps the old one with a main.log line saying why; a
certificate file holding its chain is sent whole and verifies with only the root; and the
certbot deploy hook installs a made-up lineage and reloads the server."""

import hashlib
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import unittest

from ftp_harness import CorvaneServer, ControlClient, HomeFiles, User, free_port
from test_access_rules import expect_clean_stop
from test_ftps import client_context
from test_data_connections import open_passive, read_all
from tls_certificates import TestCa, concatenate, der_of, self_signed

WAIT = 20
KIB = 1024
AUTH_OK = "234 AUTH Command OK. Initializing SSL"
HOOK = os.path.join(os.environ.get("CORVANE_SOURCE_DIR", os.path.join(os.path.dirname(
    os.path.abspath(__file__)), "..", "..")), "contrib", "certbot", "corvane-deploy-hook")


def explicit_session(port, user="bob"):
    """A control connection protected with AUTH TLS and logged in."""
    client = ControlClient(port, timeout=WAIT)
    assert client.command("AUTH TLS").line == AUTH_OK
    client.tls_context = client_context()
    client.sock = client.tls_context.wrap_socket(client.sock)
    assert client.command("PBSZ 0").code == 200
    assert client.command("PROT P").code == 200
    assert client.command("USER " + user).code == 331
    assert client.command("PASS pw").code == 230
    return client


def presented(port, implicit=False):
    """The DER certificate a new handshake on the port presents."""
    if implicit:
        raw = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        with client_context().wrap_socket(raw) as tls:
            return tls.getpeercert(binary_form=True)
    client = ControlClient(port, timeout=WAIT)
    try:
        assert client.command("AUTH TLS").line == AUTH_OK
        client.sock = client_context().wrap_socket(client.sock)
        return client.sock.getpeercert(binary_form=True)
    finally:
        client.close()


def put_in_place(source, target):
    """Replaces target with a copy of source in one rename, as an operator's tools would."""
    temporary = target + ".new"
    shutil.copyfile(source, temporary)
    os.replace(temporary, target)


class RenewalCase(HomeFiles, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-renewal-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.certificates = tempfile.mkdtemp(prefix="corvane-renewal-certs-")
        self.addCleanup(shutil.rmtree, self.certificates, True)
        self.first = self_signed(self.certificates, "first", serial=1)
        self.implicit = free_port()

    def start(self, settings=None, certificate=None):
        """A server whose default.cer and default.key are the given pair (the first one)."""
        server = CorvaneServer(users=[User("bob", "pw", self.home),
                                      User("slow", "pw", self.home, bandwidth="50")],
                               settings={"implicitport": self.implicit, **(settings or {})})
        self.addCleanup(server.close)
        cert, key = certificate or self.first
        shutil.copyfile(cert, server.file("default.cer"))
        shutil.copyfile(key, server.file("default.key"))
        server.start()
        expect_clean_stop(self, server)
        server.wait_until_accepting([self.implicit])
        return server

    def reload(self, server, expected):
        """SIGHUP, then a bounded wait for the main.log line that begins with expected."""
        server.signal(signal.SIGHUP)
        server.wait_for_log(expected)
        return [m for m in server.main_log_messages() if m.startswith(expected)][-1]


class SighupTest(RenewalCase):
    def test_new_handshakes_get_the_new_certificate_while_a_download_finishes(self):
        server = self.start()
        content = os.urandom(200 * KIB)  # four seconds at the user's 50 KiB/s
        self.write("big.bin", content)
        old = der_of(self.first[0])
        session = explicit_session(server.ftp_port, "slow")
        self.addCleanup(session.close)
        raw = open_passive(session)
        session.send_line("RETR big.bin")
        self.assertEqual(session.read_reply().code, 150)
        data = session.tls_context.wrap_socket(raw, session=session.sock.session)
        received = data.recv(1)
        self.assertTrue(received)

        second = self_signed(self.certificates, "second", serial=2)
        put_in_place(second[0], server.file("default.cer"))
        put_in_place(second[1], server.file("default.key"))
        line = self.reload(server, "TLS certificate reloaded from ")
        self.assertEqual(line, "TLS certificate reloaded from %s: serial 02, valid until %s"
                         % (server.file("default.cer"), line.rsplit("valid until ", 1)[1]))
        new = der_of(second[0])
        self.assertEqual(presented(server.ftp_port), new)
        self.assertEqual(presented(self.implicit, implicit=True), new)

        # The download goes on to its end, and the session keeps its certificate: its next data
        # connection resumes its own TLS session.
        received += read_all(data)
        data.close()
        self.assertEqual(session.read_reply().line, "226 Closing data connection.")
        self.assertEqual(hashlib.sha256(received).digest(), hashlib.sha256(content).digest())
        self.assertEqual(session.sock.getpeercert(binary_form=True), old)
        raw = open_passive(session)
        session.send_line("NLST")
        self.assertEqual(session.read_reply().code, 125)
        with session.tls_context.wrap_socket(raw, session=session.sock.session) as listing:
            self.assertTrue(listing.session_reused)
            self.assertEqual(listing.getpeercert(binary_form=True), old)
            self.assertIn(b"big.bin", read_all(listing))
        self.assertEqual(session.read_reply().code, 226)

    def test_a_pair_that_does_not_load_keeps_the_certificate_in_use(self):
        server = self.start()
        other = self_signed(self.certificates, "other", serial=3)
        old = der_of(self.first[0])
        cases = [
            ("a key of another certificate", other[0], self.first[1],
             "Could not load key, check password. error:"),
            ("no certificate", None, self.first[1], "Could not load certificate. error:"),
            ("a certificate file holding a key", self.first[1], self.first[1],
             "Could not load certificate. error:"),
        ]
        for name, cert, key, reason in cases:
            with self.subTest(name):
                if cert is None:
                    os.remove(server.file("default.cer"))
                else:
                    put_in_place(cert, server.file("default.cer"))
                put_in_place(key, server.file("default.key"))
                line = self.reload(server, "TLS certificate not reloaded from ")
                self.assertTrue(line.startswith(
                    "TLS certificate not reloaded from %s, the one in use stays: %s"
                    % (server.file("default.cer"), reason)), line)
                self.assertNotIn("\r", line)
                self.assertEqual(presented(server.ftp_port), old)
                self.assertEqual(presented(self.implicit, implicit=True), old)
                os.remove(server.file("logs/main.log"))  # the next case waits for its own line
        # A good pair again is taken at the next reload.
        put_in_place(other[0], server.file("default.cer"))
        put_in_place(other[1], server.file("default.key"))
        self.reload(server, "TLS certificate reloaded from ")
        self.assertEqual(presented(server.ftp_port), der_of(other[0]))


class ChainTest(RenewalCase):
    def test_a_certificate_file_with_its_chain_is_sent_whole(self):
        root = TestCa(self.certificates, "Root CA")
        issuing = root.intermediate("Issuing CA")
        leaf = issuing.issue("localhost", name="server")
        with_chain = concatenate(os.path.join(self.certificates, "chain.pem"),
                                 [leaf.cert, issuing.cert])
        server = self.start(certificate=(with_chain, leaf.key))
        for name, extra in (("explicit", ["-starttls", "ftp", "-connect",
                                          "127.0.0.1:%d" % server.ftp_port]),
                            ("implicit", ["-connect", "127.0.0.1:%d" % self.implicit])):
            with self.subTest(name):
                # Only the root is trusted: the intermediate must come from the server.
                result = subprocess.run(
                    ["openssl", "s_client", *extra, "-CAfile", root.cert, "-verify_return_error",
                     "-verify_hostname", "localhost", "-showcerts"],
                    input=b"QUIT\r\n", capture_output=True, timeout=WAIT)
                output = result.stdout.decode()
                self.assertEqual(result.returncode, 0, output + result.stderr.decode())
                self.assertIn("Verify return code: 0 (ok)", output)
                self.assertEqual(output.count("-----BEGIN CERTIFICATE-----"), 2, output)


class DeployHookTest(RenewalCase):
    def lineage(self, name, certificate_chain, key):
        """A made-up certbot lineage directory: fullchain.pem and privkey.pem."""
        directory = os.path.join(self.certificates, "live", name)
        os.makedirs(directory)
        concatenate(os.path.join(directory, "fullchain.pem"), certificate_chain)
        shutil.copyfile(key, os.path.join(directory, "privkey.pem"))
        return directory

    def run_hook(self, server, lineage, **environment):
        env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
        env.update({"RENEWED_LINEAGE": lineage, "CORVANE_DIR": server.program_dir,
                    "CORVANE_RELOAD": "kill -HUP %d" % server.process.pid, "CORVANE_OWNER": ""})
        env.update(environment)
        return subprocess.run(["sh", HOOK], env=env, capture_output=True, text=True,
                              timeout=WAIT * 3)

    def test_the_hook_installs_a_renewed_lineage_and_reloads(self):
        root = TestCa(self.certificates, "Root CA")
        issuing = root.intermediate("Issuing CA")
        leaf = issuing.issue("localhost", name="renewed")
        lineage = self.lineage("ftp.example.com", [leaf.cert, issuing.cert], leaf.key)
        # As the package has it: the program directory's files are links to /etc/corvane.
        configuration = os.path.join(self.certificates, "etc")
        os.mkdir(configuration)
        server = self.start()
        for name in ("default.cer", "default.key"):
            os.replace(server.file(name), os.path.join(configuration, name))
            os.symlink(os.path.join(configuration, name), server.file(name))

        result = self.run_hook(server, lineage)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.reload(server, "TLS certificate reloaded from ")
        self.assertEqual(presented(server.ftp_port), der_of(leaf.cert))
        for name, source, mode in (("default.cer", "fullchain.pem", 0o644),
                                   ("default.key", "privkey.pem", 0o600)):
            self.assertTrue(os.path.islink(server.file(name)))
            installed = os.path.join(configuration, name)
            self.assertEqual(stat.S_IMODE(os.stat(installed).st_mode), mode, name)
            with open(installed, "rb") as got, open(os.path.join(lineage, source), "rb") as want:
                self.assertEqual(got.read(), want.read())
        self.assertEqual([n for n in os.listdir(configuration) if n.startswith(".")], [])

    def test_the_hook_follows_gc_xml_and_refuses_a_broken_lineage(self):
        elsewhere = os.path.join(self.certificates, "srv")
        os.mkdir(elsewhere)
        cert, key = os.path.join(elsewhere, "ftp & co.cer"), os.path.join(elsewhere, "ftp.key")
        shutil.copyfile(self.first[0], cert)
        shutil.copyfile(self.first[1], key)
        server = self.start(settings={"cert": cert, "key": key})
        renewed = self_signed(self.certificates, "renewed", serial=9)
        other = self_signed(self.certificates, "other", serial=10)

        broken = [("a key of another certificate", [renewed[0]], other[1], "does not belong"),
                  ("no certificate in fullchain.pem", [other[1]], other[1], "holds no certificate")]
        for name, chain, private_key, message in broken:
            with self.subTest(name):
                result = self.run_hook(server, self.lineage(name.replace(" ", "-"), chain,
                                                            private_key))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(der_of(cert), der_of(self.first[0]))
        self.assertNotIn("TLS certificate", "".join(server.main_log_messages()))

        result = self.run_hook(server, self.lineage("good", [renewed[0]], renewed[1]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.reload(server, "TLS certificate reloaded from %s: serial 09" % cert)
        self.assertEqual(presented(self.implicit, implicit=True), der_of(renewed[0]))


if __name__ == "__main__":
    unittest.main()
