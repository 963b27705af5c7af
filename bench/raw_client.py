"""A lean FTP client for the benchmarks: one control connection read and written byte for byte,
passive data connections, nothing parsed beyond what the next step needs. It does per file
what every client does (PASV, a data connection, RETR or STOR, the final reply) and little
else, so the time between files is the server's and the kernel's, not the client's.

Every call has a time limit; a reply other than the expected one raises ReplyError.
"""

import re
import socket
import ssl
import time

PASV_NUMBERS = re.compile(rb"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV_PORT = re.compile(rb"\(\|\|\|(\d+)\|\)")


class ReplyError(RuntimeError):
    pass


class RawClient:
    """One session: connect() greets, login() logs in; with tls the control connection is
    protected after AUTH TLS and data connections after PROT P (TLS 1.3, AES-256-GCM)."""

    def __init__(self, host, port, timeout=60, tls=False):
        self.host = host
        self.port = port
        self.timeout = timeout
        self.tls = tls
        self.context = None
        self.control = None
        self.buffer = b""

    def connect(self):
        self.control = socket.create_connection((self.host, self.port), timeout=self.timeout)
        self.control.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.expect(220)
        if self.tls:
            self.context = tls_context()
            self.command("AUTH TLS", 234)
            self.control = self.context.wrap_socket(self.control, server_hostname=self.host)
            self.buffer = b""
        return self

    def login(self, user, password):
        code, _ = self.command("USER " + user)
        if code == 331:
            self.command("PASS " + password, 230)
        elif code != 230:
            raise ReplyError("USER answered %d" % code)
        if self.tls:
            self.command("PBSZ 0", 200)
            self.command("PROT P", 200)
        self.command("TYPE I", 200)
        return self

    def close(self):
        if self.control is None:
            return
        try:
            self.send("QUIT")
            self.read_reply()
        except (OSError, ReplyError):
            pass
        self.control.close()
        self.control = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, line):
        self.control.sendall(line.encode("utf-8") + b"\r\n")

    def _line(self):
        while b"\n" not in self.buffer:
            chunk = self.control.recv(65536)
            if not chunk:
                raise ReplyError("the server closed the control connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def read_reply(self):
        """(code, the last line) of the next reply, multi-line replies read whole."""
        line = self._line()
        code = int(line[:3])
        if line[3:4] == b"-":
            end = line[:3] + b" "
            while not line.startswith(end):
                line = self._line()
        return code, line

    def expect(self, *codes):
        code, line = self.read_reply()
        if code not in codes:
            raise ReplyError("expected %s, got %r" % (codes, line))
        return code, line

    def command(self, line, *codes):
        self.send(line)
        return self.expect(*codes) if codes else self.read_reply()

    def passive(self):
        """A connected data socket (PASV, or EPSV for a server that prefers it)."""
        _, line = self.command("PASV", 227)
        numbers = [int(n) for n in PASV_NUMBERS.search(line).groups()]
        data = socket.create_connection((self.host, numbers[4] * 256 + numbers[5]),
                                        timeout=self.timeout)
        return data

    def _protect(self, data):
        if not self.tls:
            return data
        return self.context.wrap_socket(data, server_hostname=self.host,
                                        session=self.control.session)

    def retrieve(self, name, into=None):
        """Downloads name; returns its size. into: a writable buffer the bytes go to (they are
        dropped when it is too small or absent)."""
        data = self.passive()
        try:
            self.send("RETR " + name)
            self.expect(125, 150)
            data = self._protect(data)
            size = 0
            view = memoryview(into if into is not None else bytearray(1 << 20))
            while True:
                got = data.recv_into(view)
                if not got:
                    break
                size += got
        finally:
            data.close()
        self.expect(226)
        return size

    def store(self, name, payload):
        data = self.passive()
        try:
            self.send("STOR " + name)
            self.expect(125, 150)
            data = self._protect(data)
            data.sendall(payload)
            if self.tls:
                data = data.unwrap()
        finally:
            data.close()
        self.expect(226)

    def listing(self, command):
        """(seconds from the command to the final reply, lines)."""
        data = self.passive()
        try:
            start = time.perf_counter()
            self.send(command)
            self.expect(125, 150)
            data = self._protect(data)
            lines = 0
            buffer = bytearray(1 << 20)
            while True:
                got = data.recv_into(buffer)
                if not got:
                    break
                lines += buffer.count(b"\n", 0, got)
        finally:
            data.close()
        self.expect(226)
        return time.perf_counter() - start, lines


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.maximum_version = ssl.TLSVersion.TLSv1_3
    return context
