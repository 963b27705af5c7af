"""IPv6 against the real server on ::1: bindings beside IPv4 ones on one port, the wildcard
rule, the management port, data connections (EPSV, EPRT; PASV and PORT refused), curl and
lftp listing, downloading and uploading in plain FTP and FTPS, and addresses that are not
addresses."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from ftp_harness import ControlClient, CorvaneServer, HomeFiles, User, gc_xml
from test_access_rules import ipv6_loopback, wildcard_free_port

WAIT = 20  # seconds any single wait in these tests may take
EPSV = re.compile(r"229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)")


def login(client):
    assert client.command("USER bob").code == 331
    assert client.command("PASS pw").code == 230


def read_all(sock):
    data = b""
    while chunk := sock.recv(65536):
        data += chunk
    return data


@unittest.skipUnless(ipv6_loopback(), "no IPv6 loopback")
class Ipv6Test(HomeFiles, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-ipv6-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.write("hello.txt", b"hello over IPv6\n")
        self.write("big.bin", os.urandom(400000))

    def start(self, ftp_ips=("127.0.0.1", "::1"), management_ips=("::1",), settings=None,
              wait=True):
        server = CorvaneServer(users=[User("bob", "pw", self.home)])
        self.addCleanup(server.close)
        server.ftp_port = wildcard_free_port()
        server.write_file("gc.xml", gc_xml(server.ftp_port, server.management_port,
                                           ftp_ips=ftp_ips, management_ips=management_ips,
                                           settings=settings))
        if wait:
            server.start(wait=False)
            server.wait_for_log("Users loaded from xml file")
        return server

    def client(self, server, host="::1"):
        client = ControlClient(server.ftp_port, host=host, timeout=WAIT)
        self.addCleanup(client.close)
        login(client)
        return client

    def test_ipv4_and_ipv6_bindings_of_one_port_and_their_events(self):
        server = self.start()
        for host in ("127.0.0.1", "::1"):
            with ControlClient(server.ftp_port, host=host, timeout=WAIT) as client:
                self.assertEqual(client.greeting.code, 220)
        events = server.event_lines()
        self.assertIn("Configuring Corvane Service on IP: [::1]:%d" % server.ftp_port, events)
        self.assertIn("Configuring Corvane Service on IP: 127.0.0.1:%d" % server.ftp_port, events)
        self.assertIn("Configuring Corvane Management Service on IP: [::1]:%d"
                      % server.management_port, events)
        self.assertIn("[::1]:%d Initialized" % server.ftp_port, server.main_log_messages())
        with ControlClient(server.management_port, host="::1", timeout=WAIT) as management:
            self.assertEqual(management.command("USERSSTATUS " + server.password).code, 200)

    def test_the_ipv6_wildcard_only_when_ipv6_is_on(self):
        quiet = self.start(ftp_ips=(), management_ips=())
        with self.assertRaises(OSError):
            socket.create_connection(("::1", quiet.ftp_port), timeout=WAIT).close()
        quiet.stop()
        server = self.start(ftp_ips=(), management_ips=(), settings={"ipv6": 1})
        for port in (server.ftp_port, server.management_port):
            for host in ("127.0.0.1", "::1"):
                with ControlClient(port, host=host, timeout=WAIT) as client:
                    self.assertEqual(client.greeting.code, 220 if port == server.ftp_port
                                     else 200)

    def test_addresses_that_are_not_addresses_fail_the_start(self):
        for text in ("[::1]", "localhost", "::1::2", "fe80::1%"):
            with self.subTest(text=text):
                server = self.start(ftp_ips=(text,), wait=False)
                server.start(wait=False)
                self.assertEqual(server.wait_exit(WAIT), 1)
                self.assertIn('Service failed on start: Element FTP/IP holds "%s", which is '
                              "neither an IPv4 nor an IPv6 address" % text, server.event_lines())

    def test_data_commands_over_ipv6(self):
        low = wildcard_free_port()
        server = self.start(settings={"pasvportmin": low, "pasvportmax": low})
        client = self.client(server)
        self.assertEqual(client.command("PASV").line, "522 Network protocol not supported, use (2)")
        self.assertEqual(client.command("P@SW").line, "522 Network protocol not supported, use (2)")
        self.assertEqual(client.command("PORT 127,0,0,1,19,137").line,
                         "522 Network protocol not supported, use (2)")
        self.assertEqual(client.command("EPSV 1").line, "522 Network protocol mismatch, use (2)")
        self.assertEqual(client.command("SPSV").line, "227 %d" % low)
        port = int(EPSV.fullmatch(client.command("EPSV").line).group(1))
        self.assertEqual(port, low)  # the passive range serves IPv6 too
        with socket.create_connection(("::1", port), timeout=WAIT) as data:
            client.send_line("RETR hello.txt")
            self.assertEqual(client.read_reply().code, 150)
            self.assertEqual(read_all(data), self.read("hello.txt"))
        self.assertEqual(client.read_reply().code, 226)

        # EPRT names the client in any text of its address, or as "::"; a zone id or another
        # host is refused.
        for text, reply in (("::2", "504 Data port can only be used by the same IP address "
                                    "used by the control connection."),
                            ("::1%lo", "504 Data port can only be used by the same IP address "
                                       "used by the control connection."),
                            ("127.0.0.1", "522 Network protocol mismatch, use (2)")):
            proto = 1 if "." in text else 2
            self.assertEqual(client.command("EPRT |%d|%s|5000|" % (proto, text)).line, reply)
        with socket.socket(socket.AF_INET6) as listener:
            listener.bind(("::1", 0))
            listener.listen(1)
            listener.settimeout(WAIT)
            self.assertEqual(client.command("EPRT |2|0:0::1|%d|" % listener.getsockname()[1]).code,
                             200)
            client.send_line("RETR hello.txt")
            data, _ = listener.accept()
            with data:
                self.assertEqual(client.read_reply().code, 150)
                self.assertEqual(read_all(data), self.read("hello.txt"))
        self.assertEqual(client.read_reply().code, 226)

    def run_client(self, args, timeout=WAIT * 3):
        result = subprocess.run(args, capture_output=True, timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout

    def test_curl_and_lftp_plain_and_protected(self):
        server = self.start()
        url = "ftp://bob:pw@[::1]:%d/" % server.ftp_port
        out = tempfile.mkdtemp(prefix="corvane-ipv6-out-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        upload = os.path.join(out, "up.bin")
        with open(upload, "wb") as f:
            f.write(os.urandom(300000))
        curl = ["curl", "-sS", "-g", "--max-time", str(WAIT)]
        # curl 7.88 does not start TLS on an active data connection: protected means passive.
        for tls, mode in (([], []), ([], ["-P", "-"]), (["--ssl-reqd", "-k"], [])):
            with self.subTest(tls=tls, mode=mode):
                listing = self.run_client(curl + tls + mode + ["-l", url])
                self.assertIn(b"hello.txt", listing)
                copy = os.path.join(out, "big.bin")
                self.run_client(curl + tls + mode + [url + "big.bin", "-o", copy])
                with open(copy, "rb") as f:
                    self.assertEqual(f.read(), self.read("big.bin"))
                name = "up-%d-%d.bin" % (len(tls), len(mode))
                self.run_client(curl + tls + mode + ["-T", upload, url + name])
                with open(upload, "rb") as f:
                    self.assertEqual(self.read(name), f.read())

        for settings in ("set ftp:ssl-allow no;",
                         "set ftp:ssl-force true; set ftp:ssl-protect-data true; "
                         "set ssl:verify-certificate no;"):
            for passive in ("on", "off"):
                with self.subTest(lftp=settings, passive=passive):
                    mirror = os.path.join(out, "mirror-%d-%s" % (len(settings), passive))
                    self.run_client(
                        ["lftp", "-e", "%s set ftp:passive-mode %s; set net:max-retries 1; "
                         "set net:timeout %d; mirror . %s; put %s -o lftp-up.bin; bye"
                         % (settings, passive, WAIT, mirror, upload),
                         "-u", "bob,pw", "ftp://[::1]:%d" % server.ftp_port])
                    with open(os.path.join(mirror, "hello.txt"), "rb") as f:
                        self.assertEqual(f.read(), self.read("hello.txt"))
                    with open(upload, "rb") as f:
                        self.assertEqual(self.read("lftp-up.bin"), f.read())


if __name__ == "__main__":
    unittest.main()
