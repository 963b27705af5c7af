"""Required TLS and the TLS floor on the real server, set through gc.xml: requiretls 1 (curl
without --ssl-reqd refused, with it served), requiretls 2 (PROT C refused, transfers before
PROT P refused with the RFC 4217 codes, active and passive, then served protected; FEAT and HELP
unchanged), and, under a system OpenSSL configuration that allows legacy protocols and NULL
suites, no TLS below 1.2, no anonymous or NULL suite, and ECDHE with AEAD for TLS 1.2 with the
recommended cipher list (openssl s_client)."""

import ftplib
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from ftp_harness import CorvaneServer, HomeFiles, User
from test_access_rules import expect_clean_stop
from test_data_connections import listen_active, login, read_all
from test_ftps import client_context, passive_port, protect, start_tls

WAIT = 10
TLS_REQUIRED = "530 Not logged in: TLS required, use AUTH TLS first."
PROT_REFUSED = "534 Request denied for policy reasons: data must be protected."
NOT_PROTECTED = "521 Data connection cannot be opened with this PROT setting."
RECOMMENDED_CIPHERS = ("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                       "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                       "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")
# A system configuration such as some distributions' legacy policies set.
LEGACY_OPENSSL_CONF = """openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
MinProtocol = TLSv1
CipherString = ALL:eNULL:@SECLEVEL=0
"""


class PolicyCase(HomeFiles, unittest.TestCase):
    settings = {}
    extra_env = None

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-tls-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.write("file.txt", b"protected content\n" * 100)
        self.server = CorvaneServer(users=[User("bob", "pw", self.home)],
                                    extra_env=self.extra_env, settings=self.settings)
        self.addCleanup(self.server.close)
        self.server.start()
        expect_clean_stop(self, self.server)
        self.url = "ftp://bob:pw@127.0.0.1:%d/" % self.server.ftp_port

    def client(self):
        client = self.server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        return client

    def curl(self, *args):
        return subprocess.run(["curl", "-s", "-S", "--max-time", "20", *args],
                              capture_output=True, text=True, timeout=60)


class RequireTlsForLoginTest(PolicyCase):
    settings = {"requiretls": 1}

    def test_user_and_pass_need_auth_first(self):
        plain = self.client()
        feat_help = [plain.command("FEAT").raw, plain.command("HELP").raw]
        self.assertEqual(plain.command("USER bob").line, TLS_REQUIRED)
        self.assertEqual(plain.command("PASS pw").line, TLS_REQUIRED)
        self.assertEqual(plain.command("PWD").line, "530 Not logged in.")

        # FEAT and HELP are those of a server without the setting.
        with CorvaneServer() as unset:
            unset.start()
            with unset.ftp_client(timeout=WAIT) as other:
                self.assertEqual([other.command("FEAT").raw, other.command("HELP").raw],
                                 feat_help)

        protected = self.client()
        start_tls(protected)
        login(protected)  # data may still go in clear text at level 1
        self.assertEqual(protected.command("PROT C").line, "503 PBSZ Data Buffer Size required.")

    def test_curl_is_refused_without_ssl_reqd_and_served_with_it(self):
        refused = self.curl(self.url)
        self.assertEqual(refused.returncode, 67, refused.stderr)  # login denied
        served = self.curl("--ssl-reqd", "-k", self.url + "file.txt")
        self.assertEqual(served.returncode, 0, served.stderr)
        self.assertEqual(served.stdout, "protected content\n" * 100)


class RequireTlsForDataTest(PolicyCase):
    settings = {"requiretls": 2}

    def test_data_must_be_protected(self):
        client = self.client()
        start_tls(client)
        self.assertEqual(client.command("PBSZ 0").code, 200)
        self.assertEqual(client.command("PROT C").line, PROT_REFUSED)
        login(client)

        # Passive: refused before PROT P; the prepared channel stays for a protected transfer.
        passive_port(client)
        self.assertEqual(client.command("LIST").line, NOT_PROTECTED)
        self.assertEqual(client.command("RETR file.txt").line, NOT_PROTECTED)
        self.assertEqual(client.command("STOR new.txt").line, NOT_PROTECTED)
        self.assertFalse(os.path.exists(os.path.join(self.home, "new.txt")))

        # Active: no connection is made to the client.
        listener = listen_active(client)
        self.addCleanup(listener.close)
        self.assertEqual(client.command("RETR file.txt").line, NOT_PROTECTED)
        listener.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            listener.accept()

        self.assertEqual(client.command("PROT P").code, 200)
        self.assertEqual(client.command("RETR file.txt").line,
                         "150 File status okay; about to open data connection.")
        data, _ = listener.accept()
        data = client.tls_context.wrap_socket(data, server_side=False,
                                              session=client.sock.session)
        self.assertEqual(read_all(data), self.read("file.txt"))
        data.close()
        self.assertEqual(client.read_reply().line, "226 Closing data connection.")

    def test_curl_with_ssl_reqd_and_ftplib_with_prot_p_are_served(self):
        served = self.curl("--ssl-reqd", "-k", self.url + "file.txt")
        self.assertEqual(served.returncode, 0, served.stderr)
        self.assertEqual(served.stdout, "protected content\n" * 100)
        uploaded = self.curl("--ssl-reqd", "-k", "-T", "-", self.url + "up.txt")
        self.assertEqual(uploaded.returncode, 0, uploaded.stderr)

        with ftplib.FTP_TLS(context=client_context()) as ftp:
            ftp.connect("127.0.0.1", self.server.ftp_port, timeout=WAIT)
            ftp.login("bob", "pw")  # sends AUTH TLS first
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.nlst()
            self.assertTrue(str(refused.exception).startswith("521"), refused.exception)
            ftp.prot_p()
            self.assertEqual(sorted(ftp.nlst()), ["file.txt", "up.txt"])


def s_client(port, *args, conf):
    """openssl s_client through AUTH TLS, under the given OpenSSL configuration; returns
    (protocol, cipher) of the session, or None when no handshake came about."""
    env = dict(os.environ, OPENSSL_CONF=conf)
    result = subprocess.run(
        ["openssl", "s_client", "-starttls", "ftp", "-connect", "127.0.0.1:%d" % port, "-brief",
         *args], input="", capture_output=True, text=True, timeout=60, env=env)
    protocol = re.search(r"^Protocol version: (\S+)$", result.stderr, re.M)
    cipher = re.search(r"^Ciphersuite: (\S+)$", result.stderr, re.M)
    if result.returncode != 0 or not protocol or not cipher:
        return None
    return protocol.group(1), cipher.group(1)


class TlsFloorCase(PolicyCase):
    def setUp(self):
        directory = tempfile.mkdtemp(prefix="corvane-openssl-")
        self.addCleanup(shutil.rmtree, directory, True)
        self.conf = os.path.join(directory, "legacy.cnf")
        with open(self.conf, "w") as out:
            out.write(LEGACY_OPENSSL_CONF)
        self.extra_env = {"OPENSSL_CONF": self.conf}
        super().setUp()

    def handshake(self, *args):
        return s_client(self.server.ftp_port, *args, conf=self.conf)


class TlsFloorWithTheWrittenCiphersTest(TlsFloorCase):
    def test_no_old_protocol_and_no_suite_without_authentication_or_encryption(self):
        # The client allows everything the legacy configuration does.
        self.assertIsNone(self.handshake("-tls1"))
        self.assertIsNone(self.handshake("-tls1_1"))
        self.assertIsNone(self.handshake("-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"))
        self.assertIsNone(self.handshake("-tls1_2", "-cipher", "eNULL:@SECLEVEL=0"))
        self.assertEqual(self.handshake("-tls1_2"), ("TLSv1.2", "AES256-SHA"))
        self.assertEqual(self.handshake()[0], "TLSv1.3")


class TlsFloorWithTheRecommendedCiphersTest(TlsFloorCase):
    settings = {"ciphers": RECOMMENDED_CIPHERS}

    def test_tls12_gets_ecdhe_with_aead(self):
        self.assertIsNone(self.handshake("-tls1_1"))
        self.assertIsNone(self.handshake("-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"))
        self.assertIsNone(self.handshake("-tls1_2", "-cipher", "AES256-SHA:@SECLEVEL=0"))
        protocol, cipher = self.handshake("-tls1_2")
        self.assertEqual(protocol, "TLSv1.2")
        self.assertRegex(cipher, r"^ECDHE-(RSA|ECDSA)-(AES(128|256)-GCM-SHA(256|384)|"
                                 r"CHACHA20-POLY1305)$")
        # A client that offers its usual TLS 1.2 suites gets an ECDHE AEAD one as well.
        context = client_context()
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        with ftplib.FTP_TLS(context=context) as ftp:
            ftp.connect("127.0.0.1", self.server.ftp_port, timeout=WAIT)
            ftp.auth()
            name, version, _ = ftp.sock.cipher()
            self.assertEqual(version, "TLSv1.2")
            self.assertRegex(name, r"^ECDHE-.*(GCM|CHACHA20)")


class UnreadableCipherListTest(unittest.TestCase):
    def test_the_service_does_not_start_and_says_why(self):
        with CorvaneServer(settings={"ciphers": "HIGH !aNULL"}) as server:
            server.start(wait=False)
            self.assertNotEqual(server.wait_exit(WAIT), 0)
            self.assertIn('FTP/ciphers holds "HIGH !aNULL", which is not a cipher list',
                          server.stderr_text())


if __name__ == "__main__":
    unittest.main()
