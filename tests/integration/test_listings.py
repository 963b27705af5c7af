"""Directory listings of the real server: LIST, NLST, MLSD, MLST and STAT with a path, over a
raw control connection and through curl, lftp and Python's ftplib."""

import ftplib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from ftp_harness import CorvaneServer, User

OLD = time.mktime((2009, 7, 14, 10, 30, 0, 0, 0, -1))  # local time, shows its year
GUIDE_TIME = time.mktime((2011, 1, 5, 9, 7, 0, 0, 0, -1))
DIR_LIST_PRELIMINARY = "125 Opening ASCII mode data connection for /bin/ls."
NAME_LIST_PRELIMINARY = "125 Opening ASCII mode data connection for file list."
MLSD_PRELIMINARY = "125 File status okay; about to open data connection."
CAFE = "caf\u00e9.txt"
EVIL = "two\r\n226 lines"


def recent_date(when):
    """The LIST date of a time within six months: month, day and hh:nn (2-second precision)."""
    return time.strftime("%b %d %H:%M", time.localtime(when - when % 2))


def utc_modify(when):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(when - when % 2))


def long_line(permissions, size, date, name):
    return "%s   1 ftp      ftp      %8d %s %s" % (permissions, size, date, name)


class ListingServer:
    """A home with a known tree and a server serving it to the user demo."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="corvane-listing-home-")
        self.now = time.time()
        self.recent = self.now - 86400
        self.write("hello.txt", b"Hello from Corvane.\n", self.recent)
        self.write("old.txt", b"x" * 40960, OLD)
        self.write("setup.exe", b"MZ", OLD)
        self.write("readonly.txt", b"ro", OLD)
        os.chmod(os.path.join(self.home, "readonly.txt"), 0o444)
        self.write(".hidden", b"h", OLD)
        os.mkdir(os.path.join(self.home, "docs"))
        self.write("docs/guide.txt", b"g" * 1234, GUIDE_TIME)
        os.utime(os.path.join(self.home, "docs"), (OLD, OLD))
        os.utime(self.home, (OLD, OLD))
        self.server = CorvaneServer(users=[User("demo", "demo", self.home)])
        self.server.start()

    def write(self, name, data, when):
        path = os.path.join(self.home, name)
        with open(path, "wb") as out:
            out.write(data)
        os.utime(path, (when, when))

    def close(self):
        self.server.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def login(self):
        client = self.server.ftp_client()
        client.command("USER demo")
        reply = client.command("PASS demo")
        assert reply.code == 230, reply
        return client

    @property
    def url(self):
        return "ftp://demo:demo@127.0.0.1:%d/" % self.server.ftp_port


def passive_listing(client, command):
    """Runs a listing command over a passive data connection: (preliminary reply, data bytes,
    final reply)."""
    reply = client.command("PASV")
    assert reply.code == 227, reply
    numbers = [int(n) for n in re.search(r"\((\d+(?:,\d+){5})\)", reply.line).group(1).split(",")]
    with socket.create_connection(("127.0.0.1", numbers[4] * 256 + numbers[5]), timeout=5) as data:
        client.send_line(command)
        preliminary = client.read_reply()
        received = b""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
    return preliminary, received, client.read_reply()


def lines_of(data):
    assert data == b"" or data.endswith(b"\r\n"), data
    return data.decode("utf-8").split("\r\n")[:-1]


class ListingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = ListingServer()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def expected_home_lines(self, dots=False):
        lines = ["total 0"]
        if dots:
            lines += [long_line("drw-rw-rw-", 512, "Jul 14  2009", name) for name in (".", "..")]
        return lines + [
            long_line("-rw-rw-rw-", 1, "Jul 14  2009", ".hidden"),
            long_line("drw-rw-rw-", 512, "Jul 14  2009", "docs"),
            long_line("-rw-rw-rw-", 20, recent_date(self.site.recent), "hello.txt"),
            long_line("-rw-rw-rw-", 40960, "Jul 14  2009", "old.txt"),
            long_line("-r--r--r--", 2, "Jul 14  2009", "readonly.txt"),
            long_line("-rwxrwxrwx", 2, "Jul 14  2009", "setup.exe"),
        ]

    def test_list_forms_and_replies(self):
        with self.site.login() as client:
            preliminary, data, final = passive_listing(client, "LIST")
            self.assertEqual(preliminary.line, DIR_LIST_PRELIMINARY)
            self.assertEqual(final.line, "226 Closing data connection.")
            self.assertEqual(lines_of(data), self.expected_home_lines())

            for command in ("LIST -a", "LIST -la /"):
                _, data, _ = passive_listing(client, command)
                self.assertEqual(lines_of(data), self.expected_home_lines(dots=True), command)

            _, data, _ = passive_listing(client, "LIST -lT docs")
            self.assertEqual(lines_of(data), [
                "total 0", long_line("-rw-rw-rw-", 1234, "Jan 05 09:07:00 2011", "guide.txt")])

            # A file, a wildcard pattern or a missing directory: the total line only.
            for command in ("LIST hello.txt", "LIST *.txt", "LIST missing", "LIST ../../.."):
                preliminary, data, final = passive_listing(client, command)
                if command == "LIST ../../..":  # never above the home: the home itself
                    self.assertEqual(lines_of(data), self.expected_home_lines(), command)
                    continue
                self.assertEqual((preliminary.code, data, final.code),
                                 (125, b"total 0\r\n", 226), command)

            self.assertEqual(client.command("LIST").line, "425 Can't open data connection.")

    def test_nlst_plain_and_long(self):
        with self.site.login() as client:
            preliminary, data, final = passive_listing(client, "NLST")
            self.assertEqual(preliminary.line, NAME_LIST_PRELIMINARY)
            self.assertEqual(lines_of(data), [".hidden", "docs", "hello.txt", "old.txt",
                                              "readonly.txt", "setup.exe"])
            self.assertEqual(final.code, 226)
            preliminary, data, _ = passive_listing(client, "NLST -l")
            self.assertEqual(preliminary.line, DIR_LIST_PRELIMINARY)
            self.assertEqual(lines_of(data), self.expected_home_lines())
            _, data, _ = passive_listing(client, "NLST -a docs")
            self.assertEqual(lines_of(data), [".", "..", "guide.txt"])

    def test_mlsd_mlst_and_opts_mlst(self):
        with self.site.login() as client:
            preliminary, data, final = passive_listing(client, "MLSD docs")
            self.assertEqual((preliminary.line, final.code), (MLSD_PRELIMINARY, 226))
            old, guide = utc_modify(OLD), utc_modify(GUIDE_TIME)
            # Reading order is the file system's: compare as a set.
            self.assertEqual(sorted(lines_of(data)), sorted([
                "Size=0;type=cdir;modify=%s; ." % old,
                "Size=0;type=pdir;modify=%s; .." % old,
                "Size=1234;type=file;modify=%s; guide.txt" % guide,
            ]))
            _, data, _ = passive_listing(client, "MLSD")
            facts = {line.split(" ", 1)[1]: line.split(" ", 1)[0] for line in lines_of(data)}
            self.assertEqual(facts["docs"], "Size=0;type=dir;modify=%s;" % old)
            self.assertEqual(facts["readonly.txt"], "Size=2;type=file;modify=%s;" % old)
            self.assertIn(".", facts)

            reply = client.command("MLST docs")
            self.assertEqual(reply.lines[0], "250-Begin")
            self.assertEqual(reply.lines[-1], "250 End")
            self.assertEqual(sorted(reply.lines[1:-1]), sorted([
                "  Size=0;type=cdir;modify=%s; ." % old,
                "  Size=0;type=pdir;modify=%s; .." % old,
                "  Size=1234;type=file;modify=%s; guide.txt" % guide]))
            self.assertEqual(client.command("MLST hello.txt").raw, b"250-Begin\r\n250 End\r\n")

            self.assertEqual(client.command("OPTS MLST size;").line, "200 MLST OPTS size;")
            _, data, _ = passive_listing(client, "MLSD docs")
            self.assertEqual(sorted(lines_of(data)),
                             ["Size=0; .", "Size=0; ..", "Size=1234; guide.txt"])

    def test_stat_with_a_path_lists_on_the_control_connection(self):
        with self.site.login() as client:
            reply = client.command("STAT -la docs")
            self.assertEqual(reply.raw.decode().split("\r\n")[:-1], [
                "213-File status okay; about to open data connection.",
                "total 0",
                long_line("drw-rw-rw-", 512, "Jul 14  2009", "."),
                long_line("drw-rw-rw-", 512, "Jul 14  2009", ".."),
                long_line("-rw-rw-rw-", 1234, "Jan 05  2011", "guide.txt"),
                "213 End of Status"])
            reply = client.command("STAT missing")
            self.assertEqual(reply.lines[1:], ["total 0", "213 End of Status"])
            self.assertEqual(client.command("STAT").lines, ["211-System status",
                                                            "211 End of Status"])

    def test_login_is_required(self):
        with self.site.server.ftp_client() as client:
            for command in ("LIST", "NLST", "MLSD", "MLST", "STAT /"):
                self.assertEqual(client.command(command).line, "530 Not logged in.", command)


class NameEncodingTest(unittest.TestCase):
    """Names outside ASCII go out as "?" until OPTS UTF8 ON; a name holding CR LF never starts
    a line of its own."""

    def setUp(self):
        self.site = ListingServer()
        os.mkdir(os.path.join(self.site.home, "names"))
        for name in (CAFE, EVIL):
            self.site.write("names/" + name, b"", OLD)

    def tearDown(self):
        self.site.close()

    def test_names_before_and_after_opts_utf8(self):
        with self.site.login() as client:
            _, data, final = passive_listing(client, "NLST names")
            self.assertEqual(data, b"caf?.txt\r\ntwo??226 lines\r\n")
            self.assertEqual(final.code, 226)
            reply = client.command("STAT names")
            self.assertEqual(reply.lines[2:], [
                long_line("-rw-rw-rw-", 0, "Jul 14  2009", "caf?.txt"),
                long_line("-rw-rw-rw-", 0, "Jul 14  2009", "two??226 lines"),
                "213 End of Status"])

            self.assertEqual(client.command("OPTS UTF8 ON").line, "200 Ok")
            _, data, _ = passive_listing(client, "NLST names")
            self.assertEqual(data, "caf\u00e9.txt\r\ntwo??226 lines\r\n".encode("utf-8"))
            _, data, _ = passive_listing(client, "MLSD names")
            self.assertIn("type=file;modify=%s; caf\u00e9.txt" % utc_modify(OLD),
                          data.decode("utf-8"))
            reply = client.command("MLST names")
            self.assertEqual(len(reply.lines), 6, reply)  # Begin, ".", "..", two names, End
            self.assertIn("  Size=0;type=file;modify=%s; two??226 lines" % utc_modify(OLD),
                          reply.lines)


class ThrottledListingTest(unittest.TestCase):
    def test_a_listing_is_throttled_like_a_download(self):
        limit = 64  # KiB/s for the user: a 32 KiB piece, then 500 ms
        home = tempfile.mkdtemp(prefix="corvane-listing-throttle-")
        self.addCleanup(shutil.rmtree, home, True)
        for index in range(2000):
            open(os.path.join(home, "entry-%04d-%s.txt" % (index, "x" * 20)), "wb").close()
        server = CorvaneServer(users=[User("slow", "pw", home, bandwidth=str(limit))])
        self.addCleanup(server.close)
        server.start()
        with server.ftp_client(timeout=60) as client:
            client.command("USER slow")
            self.assertEqual(client.command("PASS pw").code, 230)
            started = time.monotonic()
            _, data, final = passive_listing(client, "LIST")
            elapsed = time.monotonic() - started
            # STAT sends the same text on the control connection, in several writes.
            reply = client.command("STAT /")
        self.assertEqual(reply.raw, b"213-File status okay; about to open data connection.\r\n"
                         + data + b"213 End of Status\r\n")
        self.assertEqual((final.code, len(lines_of(data))), (226, 2001))
        rate = len(data) / 1024 / elapsed
        self.assertLess(rate, 2 * limit, "listing not throttled: %.1f KiB/s" % rate)


class ClientsTest(unittest.TestCase):
    """Real clients list the tree."""

    @classmethod
    def setUpClass(cls):
        cls.site = ListingServer()

    @classmethod
    def tearDownClass(cls):
        cls.site.close()

    def run_client(self, args):
        result = subprocess.run(args, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl(self):
        listing = self.run_client(["curl", "-sS", "--max-time", "20", self.site.url])
        self.assertIn(long_line("drw-rw-rw-", 512, "Jul 14  2009", "docs"), listing)
        self.assertIn(long_line("-r--r--r--", 2, "Jul 14  2009", "readonly.txt"), listing)
        names = self.run_client(["curl", "-sS", "--max-time", "20", "-l", self.site.url])
        self.assertEqual(names.split(), [".hidden", "docs", "hello.txt", "old.txt",
                                         "readonly.txt", "setup.exe"])
        docs = self.run_client(["curl", "-sS", "--max-time", "20", self.site.url + "docs/"])
        self.assertIn("guide.txt", docs)

    @unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
    def test_lftp(self):
        script = ("set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 10; "
                  "ls; ls docs; nlist; bye")
        output = self.run_client(["lftp", "-u", "demo,demo", "-p", str(self.site.server.ftp_port),
                                  "-e", script, "127.0.0.1"])
        self.assertIn(long_line("-rwxrwxrwx", 2, "Jul 14  2009", "setup.exe"), output)
        self.assertIn(long_line("-rw-rw-rw-", 1234, "Jan 05  2011", "guide.txt"), output)
        self.assertIn("\nreadonly.txt\n", output)

    def test_ftplib(self):
        with ftplib.FTP() as ftp:
            ftp.connect("127.0.0.1", self.site.server.ftp_port, timeout=10)
            ftp.login("demo", "demo")
            self.assertEqual(ftp.nlst(), [".hidden", "docs", "hello.txt", "old.txt",
                                          "readonly.txt", "setup.exe"])
            entries = dict(ftp.mlsd("docs"))
            self.assertEqual(entries["guide.txt"]["size"], "1234")
            self.assertEqual(entries["."]["type"], "cdir")
            self.assertEqual(entries[".."]["type"], "pdir")
            lines = []
            ftp.dir("docs", lines.append)
            self.assertEqual(lines[1:], [long_line("-rw-rw-rw-", 1234, "Jan 05  2011",
                                                   "guide.txt")])


if __name__ == "__main__":
    unittest.main()
