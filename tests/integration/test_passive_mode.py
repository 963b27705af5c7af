"""Passive mode behind NAT and firewalls against the real server: the passive port range, the
external address (an address or a name) that 227 announces, local clients, a range used up by
concurrent sessions, and real clients transferring through a range of a few ports."""

import ftplib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from ftp_harness import CorvaneServer, HomeFiles, User, free_ports

WAIT = 20  # seconds any single wait in these tests may take
PASV = re.compile(r"227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.")
EPSV = re.compile(r"229 Entering Extended Passive Mode \(\|\|\|(\d+)\|\)")


def login(client):
    assert client.command("USER bob").code == 331
    assert client.command("PASS pw").code == 230


def pasv(client):
    """The address and port a PASV reply announces."""
    reply = client.command("PASV")
    match = PASV.fullmatch(reply.line)
    assert match, reply
    numbers = [int(n) for n in match.groups()]
    return ".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5]


class PassiveModeTest(HomeFiles, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-passive-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.write("a.txt", b"first file\n")
        self.write("b.bin", os.urandom(300000))

    def start(self, **settings):
        server = CorvaneServer(users=[User("bob", "pw", self.home)], settings=settings)
        self.addCleanup(server.close)
        server.start()
        return server

    def client(self, server):
        client = server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        login(client)
        return client

    def test_replies_announce_the_external_address_and_ports_of_the_range(self):
        low = free_ports(4)
        server = self.start(pasvportmin=low, pasvportmax=low + 3, pasvaddress="203.0.113.7",
                            pasvlocal=0)
        first, second = self.client(server), self.client(server)
        # Only the replies are read: nothing connects to the announced address.
        self.assertEqual(pasv(first), ("203.0.113.7", low))
        self.assertEqual(pasv(second), ("203.0.113.7", low + 1))
        reply = first.command("P@SW")  # replaces first's listener: the lowest free port again
        self.assertEqual(reply.line, "227 Entering Passive Mode (203,0,113,7,%d,%d)."
                         % (low >> 8, low & 0xFF))
        port = int(EPSV.fullmatch(first.command("EPSV").line).group(1))
        self.assertEqual(port, low)  # EPSV names a port only: the range applies, not the address
        self.assertEqual(first.command("SPSV").line, "227 %d" % low)

    def test_a_host_name_is_resolved_when_a_reply_needs_it(self):
        server = self.start(pasvaddress="localhost", pasvlocal=0)
        address, port = pasv(self.client(server))
        self.assertEqual(address, "127.0.0.1")
        self.assertGreater(port, 1024)

    def test_local_clients_keep_the_local_address_unless_pasvlocal_is_0(self):
        server = self.start(pasvaddress="203.0.113.7")
        self.assertEqual(pasv(self.client(server))[0], "127.0.0.1")

    def test_a_name_that_does_not_resolve_falls_back_with_one_log_line(self):
        server = self.start(pasvaddress="nonexistent.invalid", pasvlocal=0)
        client = self.client(server)
        self.assertEqual(pasv(client)[0], "127.0.0.1")
        self.assertEqual(pasv(client)[0], "127.0.0.1")
        server.wait_for_log("Passive address nonexistent.invalid does not resolve")
        lines = [m for m in server.main_log_messages() if "does not resolve" in m]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("announcing the local address 127.0.0.1", lines[0])

    def test_a_range_used_up_by_concurrent_sessions(self):
        low = free_ports(2)
        server = self.start(pasvportmin=low, pasvportmax=low + 1)
        holders = [self.client(server) for _ in range(2)]
        ports = sorted(pasv(holder)[1] for holder in holders)
        self.assertEqual(ports, [low, low + 1])
        third = self.client(server)
        self.assertEqual(third.command("PASV").line,
                         "500 Can not bind in port range (%d - %d)" % (low, low + 1))
        self.assertEqual(third.command("RETR a.txt").line, "425 Can't open data connection.")
        holders[0].command("QUIT")
        holders[0].close()
        # The freed port serves the next listener (bounded retries while the session ends).
        for _ in range(50):
            reply = third.command("PASV")
            if reply.code == 227:
                break
        self.assertEqual(reply.code, 227, reply)

    def test_curl_lftp_and_ftplib_transfer_through_a_range_of_three_ports(self):
        low = free_ports(3)
        server = self.start(pasvportmin=low, pasvportmax=low + 2, pasvaddress="localhost",
                            pasvlocal=0)
        url = "ftp://bob:pw@127.0.0.1:%d/" % server.ftp_port
        out = tempfile.mkdtemp(prefix="corvane-passive-out-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        for epsv in ("--disable-epsv", "--ftp-pasv"):
            result = subprocess.run(
                ["curl", "-sS", "--max-time", str(WAIT), epsv, url + "a.txt", "-o",
                 os.path.join(out, "a.txt"), url + "b.bin", "-o", os.path.join(out, "b.bin")],
                capture_output=True, timeout=WAIT * 2)
            self.assertEqual(result.returncode, 0, result.stderr)
            for name in ("a.txt", "b.bin"):
                with open(os.path.join(out, name), "rb") as copy:
                    self.assertEqual(copy.read(), self.read(name), name)
        mirror = os.path.join(out, "mirror")
        result = subprocess.run(
            ["lftp", "-u", "bob,pw", "-p", str(server.ftp_port), "-e",
             "set ftp:ssl-allow no; set ftp:passive-mode on; set ftp:prefer-epsv no; "
             "set net:max-retries 1; set net:timeout %d; mirror . %s; bye" % (WAIT, mirror),
             "127.0.0.1"],
            capture_output=True, timeout=WAIT * 3)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("a.txt", "b.bin"):
            with open(os.path.join(mirror, name), "rb") as copy:
                self.assertEqual(copy.read(), self.read(name), name)
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", server.ftp_port, timeout=WAIT)
            ftp.login("bob", "pw")
            for _ in range(5):  # more transfers than ports: each port is used again
                host, port = ftplib.parse227(ftp.sendcmd("PASV"))
                self.assertEqual(host, "127.0.0.1")
                self.assertIn(port, range(low, low + 3))
                with socket.create_connection((host, port), timeout=WAIT) as data:
                    ftp.sendcmd("TYPE I")
                    ftp.putcmd("RETR a.txt")
                    self.assertEqual(ftp.getresp()[:3], "150")
                    received = b""
                    while chunk := data.recv(65536):
                        received += chunk
                self.assertEqual(received, self.read("a.txt"))
                self.assertEqual(ftp.voidresp()[:3], "226")


if __name__ == "__main__":
    unittest.main()
