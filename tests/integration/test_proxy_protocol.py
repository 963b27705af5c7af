"""The PROXY protocol from a load balancer (gc.xml proxyfrom) against the real server: the
header's client is the client for the rules, the logs and the data connections; bad headers
close the connection without a reply; a header from anyone else is an ordinary command line.

The test itself plays the balancer at 127.0.0.1; a client outside proxyfrom connects from
127.0.0.5."""

import ftplib
import os
import shutil
import socket
import ssl
import struct
import tempfile
import time
import unittest

from ftp_harness import ControlClient, CorvaneServer, HomeFiles, User, rules_txt

BALANCER = "127.0.0.1"
OUTSIDER = "127.0.0.5"
CLIENT = "192.0.2.10"          # the client as the balancer saw it
OTHER_CLIENT = "192.0.2.11"
FRONT = "198.51.100.7"         # the balancer's public address the client connected to
SIGNATURE = b"\r\n\r\n\x00\r\nQUIT\n"


def v1(source=CLIENT, destination=None, source_port=40000, destination_port=21):
    family = "TCP6" if ":" in source else "TCP4"
    destination = destination or ("2001:db8::ff" if ":" in source else FRONT)
    return ("PROXY %s %s %s %d %d\r\n"
            % (family, source, destination, source_port, destination_port)).encode()


def v2(source=CLIENT, destination=FRONT, command=1, family=0x11, tlvs=b""):
    if family == 0x21:
        block = (socket.inet_pton(socket.AF_INET6, source)
                 + socket.inet_pton(socket.AF_INET6, destination) + struct.pack("!HH", 40000, 21))
    elif family == 0x11:
        block = socket.inet_aton(source) + socket.inet_aton(destination) + struct.pack("!HH",
                                                                                       40000, 21)
    else:
        block = b""
    block += tlvs
    return SIGNATURE + bytes([0x20 | command, family]) + struct.pack("!H", len(block)) + block


def connect(port, source=BALANCER):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


class ProxiedControl(ControlClient):
    """A control connection from the balancer: the header first, then the greeting."""

    def __init__(self, port, header, source=BALANCER, timeout=5):
        self.timeout = timeout
        self.sock = connect(port, source)
        self.buffer = b""
        self.sock.sendall(header)
        self.greeting = self.read_reply()


class ProxiedFTP(ftplib.FTP_TLS):
    """ftplib through the balancer: every connection it makes to the server (control and
    passive data) begins with a PROXY protocol header naming `client`."""

    def __init__(self, client=CLIENT, data_client=None, header=v1, **kwargs):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        super().__init__(context=context, **kwargs)
        self.client = client
        self.data_client = data_client or client
        self.header = header

    def connect(self, host="127.0.0.1", port=0, timeout=10, source_address=None):
        self.host, self.port, self.timeout = host, port, timeout
        self.sock = connect(port)
        self.sock.sendall(self.header(self.client))
        self.af = self.sock.family
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome

    def ntransfercmd(self, cmd, rest=None):
        host, port = self.makepasv()
        conn = connect(port)
        conn.sendall(self.header(self.data_client))
        try:
            if rest is not None:
                self.sendcmd("REST %s" % rest)
            resp = self.sendcmd(cmd)
            if resp[0] == "2":
                resp = self.getresp()
            if resp[0] != "1":
                raise ftplib.error_reply(resp)
        except BaseException:
            conn.close()
            raise
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host)
        return conn, None


class ProxyProtocolTest(HomeFiles, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.write("f.txt", b"hello through the balancer\r\n" * 1000)

    def start(self, rules=None, proxyfrom=BALANCER, **settings):
        server = CorvaneServer(users=[User("bob", "pw", self.home)], rules=rules,
                               settings={"proxyfrom": proxyfrom, **settings})
        self.addCleanup(server.close)
        server.start()
        return server

    def login(self, control):
        self.assertEqual(control.command("USER bob").code, 331)
        self.assertEqual(control.command("PASS pw").code, 230)

    def test_header_and_first_command_in_one_packet(self):
        server = self.start()
        for header in (v1(), v2()):
            with connect(server.ftp_port) as sock:
                sock.sendall(header + b"USER bob\r\n")
                client = ControlClient.__new__(ControlClient)
                client.sock, client.buffer, client.timeout = sock, b"", 5
                self.assertEqual(client.read_reply().code, 220)
                self.assertEqual(client.read_reply().line, "331 User name okay, need password.")

    def test_a_header_in_pieces_is_read_whole(self):
        server = self.start()
        for header in (v1(), v2(tlvs=b"\x04\x00\x05" + b"\x00" * 5)):
            with connect(server.ftp_port) as sock:
                for cut in (1, 13, 15):
                    sock.sendall(header[:cut])
                    header = header[cut:]
                    time.sleep(0.1)
                sock.sendall(header)
                client = ControlClient.__new__(ControlClient)
                client.sock, client.buffer, client.timeout = sock, b"", 5
                self.assertEqual(client.read_reply().code, 220)

    def test_rules_and_logs_see_the_headers_client(self):
        server = self.start(rules=rules_txt("ACCEPT", ["REJECT %s" % CLIENT,
                                                      "REJECT 2001:db8::/64",
                                                      "ACCEPT %s" % OTHER_CLIENT,
                                                      "REJECT %s" % OTHER_CLIENT]))
        for header, name in ((v1(CLIENT), CLIENT),
                             (v2("2001:db8::7", "2001:db8::1", family=0x21), "2001:db8::7")):
            with connect(server.ftp_port) as sock:
                sock.sendall(header)
                sock.settimeout(5)
                self.assertEqual(sock.recv(100), b"", "a rejected client gets no reply")
            server.wait_for_log("%s Rejecting as per rules." % name)
        with ProxiedControl(server.ftp_port, v1(OTHER_CLIENT)) as control:
            self.assertEqual(control.greeting.code, 220)
        server.wait_for_log(" %s Accepted as per rules." % OTHER_CLIENT)
        self.assertFalse([m for m in server.main_log_messages() if "as per" in m and BALANCER in m],
                         server.main_log_messages())

    def test_passive_data_through_the_balancer(self):
        server = self.start()
        with ProxiedControl(server.ftp_port, v1()) as control:
            self.login(control)
            # The client hears the balancer's address it connected to.
            reply = control.command("PASV")
            self.assertTrue(reply.line.startswith("227 Entering Passive Mode (198,51,100,7,"),
                            reply.line)
            numbers = reply.line.split("(")[1].split(")")[0].split(",")
            port = int(numbers[4]) * 256 + int(numbers[5])
            with connect(port) as data:
                data.sendall(v2(CLIENT))
                self.assertEqual(control.command("RETR f.txt").code, 150)
                received = b""
                while chunk := data.recv(65536):
                    received += chunk
            self.assertEqual(control.read_reply().code, 226)
            self.assertEqual(received, self.read("f.txt"))

            # Another client's data connection: refused with 504 and no data.
            port = int(control.command("EPSV").line.split("|||")[1].split("|")[0])
            with connect(port) as data:
                data.sendall(v1(OTHER_CLIENT))
                control.send_line("RETR f.txt")
                self.assertEqual(control.read_reply().code, 150)
                self.assertEqual(
                    control.read_reply().line,
                    "504 Data port can only be used by the same IP address used by the "
                    "control connection.")
                data.settimeout(5)
                self.assertEqual(data.recv(100), b"")

            # A data connection from the balancer without a header: closed, logged, 426.
            port = int(control.command("EPSV").line.split("|||")[1].split("|")[0])
            with connect(port) as data:
                data.sendall(b"\x16\x03\x01garbage")
                control.send_line("RETR f.txt")
                self.assertEqual(control.read_reply().code, 150)
                self.assertEqual(control.read_reply().code, 426)
            server.wait_for_log("%s Refused: no valid PROXY protocol header" % BALANCER)
            self.assertEqual(control.command("NOOP").code, 200)

    def test_ftplib_with_tls_through_the_balancer(self):
        logs = tempfile.mkdtemp(prefix="corvane-logs-")
        self.addCleanup(shutil.rmtree, logs, True)
        xferlog = os.path.join(logs, "xferlog")
        server = self.start(xferlog=xferlog)
        for header in (v1, v2):
            ftp = ProxiedFTP(header=header)
            self.addCleanup(ftp.close)
            ftp.connect("127.0.0.1", server.ftp_port)
            ftp.login("bob", "pw")  # AUTH TLS after the header
            ftp.prot_p()
            ftp.storbinary("STOR up.bin", _Bytes(b"x" * 300000))
            received = bytearray()
            ftp.retrbinary("RETR up.bin", received.extend)
            self.assertEqual(bytes(received), b"x" * 300000)
            ftp.quit()
        # The transfer log names the client of the header, never the balancer.
        with open(xferlog) as lines:
            hosts = [line.split()[6] for line in lines]
        self.assertEqual(hosts, [CLIENT] * 4)

    def test_active_data_goes_to_the_client_address_the_header_names(self):
        server = self.start()
        # The header names 127.0.0.9 as the client: PORT must name it, and the node connects
        # there (the test listens at that address).
        with socket.socket() as listener:
            listener.bind(("127.0.0.9", 0))
            listener.listen(1)
            listener.settimeout(10)
            port = listener.getsockname()[1]
            with ProxiedControl(server.ftp_port, v1("127.0.0.9", "127.0.0.1")) as control:
                self.login(control)
                refused = control.command("PORT 127,0,0,1,%d,%d" % (port >> 8, port & 255))
                self.assertEqual(refused.code, 504)
                self.assertEqual(control.command(
                    "PORT 127,0,0,9,%d,%d" % (port >> 8, port & 255)).code, 200)
                control.send_line("RETR f.txt")
                conn, _ = listener.accept()
                with conn:
                    self.assertEqual(control.read_reply().code, 150)
                    received = b""
                    while chunk := conn.recv(65536):
                        received += chunk
                self.assertEqual(control.read_reply().code, 226)
                self.assertEqual(received, self.read("f.txt"))

    def test_a_local_header_keeps_the_connections_own_addresses(self):
        server = self.start(rules=rules_txt("REJECT", ["ACCEPT %s" % BALANCER]))
        for header in (v2(command=0, family=0x00), b"PROXY UNKNOWN\r\n"):
            with ProxiedControl(server.ftp_port, header) as control:
                self.assertEqual(control.greeting.code, 220)
                self.login(control)
                self.assertTrue(control.command("PASV").line.startswith(
                    "227 Entering Passive Mode (127,0,0,1,"))
        server.wait_for_log("%s Accepted as per rules." % BALANCER)

    def test_bad_headers_close_without_a_reply_and_are_logged(self):
        server = self.start()
        good1, good2 = v1(), v2()
        bad = [good1[:cut] for cut in range(1, len(good1))]    # every truncation of v1
        bad += [good2[:cut] for cut in range(1, len(good2))]   # and of v2
        bad += [
            SIGNATURE[:7] + b"X" + SIGNATURE[8:] + good2[12:],  # wrong signature
            good2[:12] + b"\x11" + good2[13:],                    # version 1 in a v2 header
            good2[:12] + b"\x22" + good2[13:],                    # command 2
            good2[:13] + b"\x12" + good2[14:],                    # UDP
            good2[:13] + b"\x31" + good2[14:],                    # UNIX socket
            good2[:14] + b"\x00\x08" + good2[16:24],              # length short of the addresses
            good1[:-2] + b"\n",                                   # v1 without CR LF
            b"PROXY UNKNOWN " + b"a" * 200 + b"\r\n",             # v1 over 107 bytes
            os.urandom(100 * 1024),                               # garbage
            b"USER bob\r\n",                                      # no header at all
        ]
        for data in bad:
            with connect(server.ftp_port) as sock:
                try:
                    sock.sendall(data)
                    sock.shutdown(socket.SHUT_WR)
                except OSError:
                    pass  # the server may close while the garbage is still being sent
                sock.settimeout(10)
                try:
                    answer = sock.recv(100)
                except ConnectionResetError:
                    answer = b""
                self.assertEqual(answer, b"", "a reply to %r" % data[:40])
        expected = len(bad)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            refusals = [m for m in server.main_log_messages()
                        if m.startswith("%s Refused: no valid PROXY protocol header (" % BALANCER)]
            if len(refusals) >= expected:
                break
            time.sleep(0.1)
        self.assertEqual(len(refusals), expected)
        self.assertIn("%s Refused: no valid PROXY protocol header (wrong signature)" % BALANCER,
                      refusals)
        self.assertFalse([m for m in server.main_log_messages() if CLIENT in m])

    def test_no_header_within_five_seconds(self):
        server = self.start()
        with connect(server.ftp_port) as sock:
            sock.sendall(v1()[:10])
            sock.settimeout(15)
            started = time.monotonic()
            self.assertEqual(sock.recv(100), b"")
            waited = time.monotonic() - started
        self.assertGreater(waited, 3)
        self.assertLess(waited, 12)
        server.wait_for_log("%s Refused: no valid PROXY protocol header (incomplete header "
                            "after 5 seconds)" % BALANCER)

    def test_a_header_from_outside_proxyfrom_is_a_command_line(self):
        server = self.start()
        client = ControlClient.__new__(ControlClient)
        client.sock, client.buffer, client.timeout = connect(server.ftp_port, OUTSIDER), b"", 5
        with client:
            self.assertEqual(client.read_reply().code, 220)
            self.assertEqual(client.command(v1().decode().rstrip("\r\n")).line,
                             "500 'PROXY TCP4 %s %s 40000 21': command not understood."
                             % (CLIENT, FRONT))
            self.login(client)
            self.assertTrue(client.command("PASV").line.startswith(
                "227 Entering Passive Mode (127,0,0,1,"))
        self.assertFalse([m for m in server.main_log_messages() if CLIENT in m])

    def test_without_proxyfrom_no_header_is_read(self):
        server = self.start(proxyfrom=None)
        with ControlClient(server.ftp_port) as client:
            self.assertEqual(client.greeting.code, 220)
            self.assertEqual(client.command("PROXY UNKNOWN").code, 500)

    def test_the_management_port_reads_no_header(self):
        server = self.start()
        with ControlClient(server.management_port) as client:
            self.assertEqual(client.greeting.line, "200 Welcome")


class DefenceThroughTheBalancerTest(HomeFiles, unittest.TestCase):
    """Bans, failed-login counts, maxperip and the audit trail see the header's client."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.server = CorvaneServer(users=[User("bob", "pw", self.home)],
                                    settings={"proxyfrom": BALANCER, "banfailures": 3,
                                              "banwindow": 60, "banduration": 60,
                                              "maxperip": 2})
        self.addCleanup(self.server.close)
        self.server.start()

    def control(self, client):
        control = ProxiedControl(self.server.ftp_port, v1(client))
        self.addCleanup(control.close)
        return control

    def test_one_clients_failures_ban_that_client_only(self):
        for _ in range(3):
            with self.control(CLIENT) as control:
                control.command("USER bob")
                self.assertEqual(control.command("PASS wrong").code, 530)
        with connect(self.server.ftp_port) as sock:  # the banned client: closed, no reply
            sock.sendall(v1(CLIENT))
            sock.settimeout(5)
            self.assertEqual(sock.recv(100), b"")
        with self.control(OTHER_CLIENT) as control:  # another client of the same balancer
            self.assertEqual(control.greeting.code, 220)
            control.command("USER bob")
            self.assertEqual(control.command("PASS pw").code, 230)
        self.server.wait_for_log("%s Rejecting as banned." % CLIENT)
        self.server.wait_for_event("Banned %s for 60 s after 3 refused logins within 60 s" % CLIENT)
        self.assertIn('Refused login from %s for user "bob"' % CLIENT, self.server.event_lines())
        self.assertFalse([line for line in self.server.event_lines() if BALANCER + " " in line
                          or "from " + BALANCER in line])

    def test_maxperip_counts_the_headers_client(self):
        first, second = self.control(CLIENT), self.control(CLIENT)
        self.assertEqual(second.greeting.code, 220)
        third = self.control(CLIENT)
        self.assertEqual(third.greeting.line,
                         "421 Service not available, closing control connection.")
        for other in (OTHER_CLIENT, "192.0.2.12", "2001:db8::1"):
            self.assertEqual(self.control(other).greeting.code, 220)
        first.command("QUIT")
        first.close()
        deadline = time.monotonic() + 10
        while True:  # the place first held is free again once its session has ended
            again = self.control(CLIENT)
            if again.greeting.code == 220 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(again.greeting.code, 220)


class _Bytes:
    def __init__(self, data):
        self.data, self.offset = data, 0

    def read(self, size=-1):
        size = len(self.data) - self.offset if size < 0 else size
        chunk = self.data[self.offset:self.offset + size]
        self.offset += len(chunk)
        return chunk


if __name__ == "__main__":
    unittest.main()
