"""The extensions modern clients expect (gc.xml FTP/extensions), against the real server: every
extension reply on the wire with the switch on, the written replies with it off, bad input, and
real clients that need them (curl, lftp, aria2, axel, wget, tnftp, rclone, ftplib, aioftp)."""

import ftplib
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from ftp_harness import CorvaneServer, User, close_server, gc_xml
from test_control_connection import HELP
from test_data_connections import login, open_passive, read_all

WAIT = 20
CLIENT_TIMEOUT = 120
KIB = 1024
OLD_TIME = 1262304001  # 2010-01-01 00:00:01 UTC: an odd second, so 2-second rounding shows
FILE_TIME = 1294218421  # 2011-01-05 09:07:01 UTC
LATIN1_NAME = b"lat\xe9.txt"  # not UTF-8: a name as a Latin-1 client made it
NOT_UTF8_NAME = b"bad\x80name"
UTF8_NAMES = ("\u00e9t\u00e9.txt", "\u65e5\u672c.txt")
CLOSING = b"226 Closing data connection.\r\n"


def extensions_config(server, value):
    """The harness's gc.xml for the server, with FTP/extensions set to value."""
    config = gc_xml(server.ftp_port, server.management_port)
    return config.replace("<FTP>", "<FTP><extensions>%s</extensions>" % value, 1)


def start_server(home, extensions, users=None, extra_env=None):
    server = CorvaneServer(config=None, users=users or [User("bob", "pw", home)],
                           extra_env=extra_env)
    if extensions is not None:
        server.write_file("gc.xml", extensions_config(server, extensions))
    else:
        server.write_file("gc.xml", gc_xml(server.ftp_port, server.management_port))
    server.start()
    return server


def write(home, name, data, when=FILE_TIME):
    path = os.path.join(os.fsencode(home), os.fsencode(name))
    with open(path, "wb") as out:
        out.write(data)
    os.utime(path, (when, when))
    return path


def make_home():
    """A home with files of known sizes and times, names in and outside UTF-8, a directory,
    a FIFO and a link that leads outside."""
    home = tempfile.mkdtemp(prefix="corvane-ext-home-")
    outside = tempfile.mkdtemp(prefix="corvane-ext-outside-")
    write(home, "f001", b"1" * 10)
    write(home, "f002", b"2" * 20)
    write(home, "old.txt", b"old", OLD_TIME)
    for name in UTF8_NAMES:
        write(home, name, name.encode("utf-8"))
    write(home, LATIN1_NAME, b"latin")
    write(home, NOT_UTF8_NAME, b"bad")
    os.mkdir(os.path.join(home, "sub"))
    write(home, "sub/f003", b"3")
    os.utime(os.path.join(home, "sub"), (FILE_TIME, FILE_TIME))
    os.mkfifo(os.path.join(home, "fifo"))
    write(outside, "secret", b"secret", OLD_TIME)
    os.symlink(os.path.join(outside, "secret"), os.path.join(home, "out"))
    return home, outside


def command(client, line):
    """Sends a command line given as bytes (sent as they stand) or text; the raw reply."""
    client.send_raw((line if isinstance(line, bytes) else line.encode("utf-8")) + b"\r\n")
    return client.read_reply().raw


def listing(client, line):
    """A listing command over a passive data connection: (preliminary, data, final), raw."""
    with open_passive(client) as data:
        client.send_raw((line if isinstance(line, bytes) else line.encode("utf-8")) + b"\r\n")
        preliminary = client.read_reply().raw
        received = read_all(data) if preliminary.startswith(b"1") else b""
    return preliminary, received, client.read_reply().raw


def modify(when):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(when)).encode()


def stop_class_server(cls):
    """Stops a test class's server, removes its directories, and fails unless it ended cleanly."""
    close_server(cls.server, cls.home, cls.outside)


class ServerCase(unittest.TestCase):
    EXTENSIONS = "1"

    @classmethod
    def setUpClass(cls):
        cls.home, cls.outside = make_home()
        cls.server = start_server(cls.home, cls.EXTENSIONS)

    @classmethod
    def tearDownClass(cls):
        stop_class_server(cls)

    def client(self):
        client = self.server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        login(client)
        return client

    def assert_replies(self, client, cases):
        for line, reply in cases:
            self.assertEqual(command(client, line), reply, line)


class ExtensionsOnTheWireTest(ServerCase):
    def test_size_mdtm_mlst_and_mkd(self):
        client = self.client()
        path = "/f001"
        self.assert_replies(client, [
            ("SIZE f001", b"213 10\r\n"),
            ("TYPE A", b"200 Type set to A.\r\n"),
            ("SIZE /sub/../f001", b"213 10\r\n"),
            ("SIZE sub", b'550 "/sub": Not a regular file.\r\n'),
            ("SIZE fifo", b'550 "/fifo": Not a regular file.\r\n'),
            ("SIZE missing", b'550 "/missing": No such file or directory\r\n'),
            ("SIZE out", b'550 "/out": No such file or directory\r\n'),
            ("MDTM f001", b"213 " + modify(FILE_TIME) + b"\r\n"),
            ("MDTM old.txt", b"213 " + modify(OLD_TIME) + b"\r\n"),
            ("MDTM sub", b'550 "/sub": Not a regular file.\r\n'),
            ("MLST f001", b"250-Listing " + path.encode() + b"\r\n Size=10;type=file;modify="
             + modify(FILE_TIME) + b"; /f001\r\n250 End\r\n"),
            ("MLST sub/", b"250-Listing /sub\r\n Size=0;type=dir;modify=" + modify(FILE_TIME)
             + b"; /sub\r\n250 End\r\n"),
            ("MLST missing", b'550 "/missing": No such file or directory\r\n'),
            ("CWD sub", b"250 CWD Command successful.\r\n"),
            ("MLST", b"250-Listing /sub\r\n Size=0;type=cdir;modify=" + modify(FILE_TIME)
             + b"; /sub\r\n250 End\r\n"),
            ('MKD new "quoted" dir', b'257 "/sub/new ""quoted"" dir" created\r\n'),
            ('XMKD new "quoted" dir', b"551 Failed to create dir\r\n"),
            ("CDUP", b'250 "/" is working directory.\r\n'),
        ])
        self.assertTrue(os.path.isdir(os.path.join(self.home, 'sub/new "quoted" dir')))
        os.rmdir(os.path.join(self.home, 'sub/new "quoted" dir'))
        client.close()
        before_login = self.server.ftp_client(timeout=WAIT)
        self.addCleanup(before_login.close)
        for line in ("SIZE f001", "MDTM f001", "MFMT 20200101000000 f001", "MLST"):
            self.assertEqual(command(before_login, line), b"530 Not logged in.\r\n", line)

    def test_mfmt_sets_times_to_the_second_and_refuses_bad_input(self):
        client = self.client()
        path = write(self.home, "times.txt", b"t")
        self.addCleanup(os.remove, path)
        self.assert_replies(client, [
            ("MFMT 20200229235959 times.txt", b"213 Modify=20200229235959; times.txt\r\n"),
            ("MDTM times.txt", b"213 20200229235959\r\n"),
            ("MFMT 19700101000001.5 /times.txt", b"213 Modify=19700101000001; /times.txt\r\n"),
        ])
        self.assertEqual(os.stat(path).st_mtime_ns, 1_000_000_000)
        invalid = b"501 Invalid time: YYYYMMDDHHMMSS in UTC, years 1970 to 9999.\r\n"
        syntax = b"501 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"
        self.assert_replies(client, [
            ("MFMT 19691231235959 times.txt", invalid),
            ("MFMT 100000101000000 times.txt", invalid),
            ("MFMT 2020010100000 times.txt", invalid),
            ("MFMT 20200101000000.5x times.txt", invalid),
            ("MFMT 2020O101000000 times.txt", invalid),
            ("MFMT 20201301000000 times.txt", invalid),
            ("MFMT 20200101000000", syntax),
            ("MFMT 20200101000000 missing", b'550 "/missing": No such file or directory\r\n'),
            ("MFMT 20200101000000 out", b'550 "/out": No such file or directory\r\n'),
            ("MFMT 20200101000000 fifo", b'550 "/fifo": Not a regular file or directory.\r\n'),
        ])
        self.assertEqual(os.stat(path).st_mtime_ns, 1_000_000_000)
        self.assertEqual(os.stat(os.path.join(self.outside, "secret")).st_mtime, OLD_TIME)
        # A time the file system cannot hold is refused, not stored as another.
        reply = command(client, "MFMT 99991231235959 times.txt")
        if reply.startswith(b"550"):
            self.assertEqual(reply, b'550 "/times.txt": The file system cannot hold that time.\r\n')
            self.assertEqual(os.stat(path).st_mtime_ns, 1_000_000_000)
        else:
            self.assertEqual(reply, b"213 Modify=99991231235959; times.txt\r\n")

    def test_mfmt_on_a_file_being_uploaded_is_refused(self):
        uploader = self.client()
        self.addCleanup(lambda: os.path.exists(os.path.join(self.home, "upload.bin"))
                        and os.remove(os.path.join(self.home, "upload.bin")))
        with open_passive(uploader) as data:
            uploader.send_line("STOR upload.bin")
            self.assertEqual(uploader.read_reply().code, 150)
            data.sendall(b"x" * 1000)
            other = self.client()
            self.assertEqual(command(other, "MFMT 20200101000000 upload.bin"),
                             b'550 "/upload.bin": File in use.\r\n')
        self.assertEqual(uploader.read_reply().raw, CLOSING)
        self.assertEqual(command(other, "MFMT 20200101000000 upload.bin"),
                         b"213 Modify=20200101000000; upload.bin\r\n")
        self.assertEqual(command(other, "SIZE upload.bin"), b"213 1000\r\n")

    def test_list_and_nlst_of_a_file_or_a_pattern(self):
        client = self.client()
        everything = sorted(os.fsencode(name) for name in os.listdir(self.home))
        all_names = object()  # every name, in whatever order the locale's collation gives
        cases = [
            ("NLST f00*", b"f001\r\nf002\r\n"),
            ("NLST sub/f*", b"sub/f003\r\n"),
            ("NLST /sub/f003", b"/sub/f003\r\n"),
            ("NLST f001", b"f001\r\n"),
            ("NLST ?00[!1]", b"f002\r\n"),
            ("NLST sub", b"f003\r\n"),
            ("NLST " + "*" * 1000, all_names),
            ("NLST [abc", b""),
            ("NLST */*", b""),
            ("NLST ../f00*", b"../f001\r\n../f002\r\n"),
            ("NLST ..*", all_names),
            ("NLST [.][.]", b""),
            ("NLST out", b""),  # a link that leads outside names nothing
            ("NLST out/*", b""),
            ("NLST missing", b""),
            ("NLST \u00e9*", "\u00e9t\u00e9.txt\r\n".encode()),
            (b"NLST bad*", NOT_UTF8_NAME + b"\r\n"),
            (b"NLST lat\xe9*", LATIN1_NAME + b"\r\n"),
        ]
        for line, names in cases:
            preliminary, data, final = listing(client, line)
            self.assertEqual(
                preliminary, b"125 Opening ASCII mode data connection for file list.\r\n", line)
            if names is all_names:
                self.assertEqual(sorted(data.split(b"\r\n")[:-1]), everything, line)
            else:
                self.assertEqual(data, names, line)
            self.assertEqual(final, CLOSING, line)
        local = time.strftime("%b %d %H:%M:%S %Y", time.localtime(FILE_TIME)).encode()
        _, data, _ = listing(client, "LIST -lT f00*")
        self.assertEqual(data, b"total 0\r\n"
                         b"-rw-rw-rw-   1 ftp      ftp            10 " + local + b" f001\r\n"
                         b"-rw-rw-rw-   1 ftp      ftp            20 " + local + b" f002\r\n")
        _, data, _ = listing(client, "LIST sub/f003")
        self.assertRegex(data, rb"^total 0\r\n-rw-rw-rw-   1 ftp      ftp             1 .* f003\r\n$")
        self.assertEqual(command(client, "STAT f001").splitlines()[2][-4:], b"f001")

    def test_times_to_the_second_in_true_utc(self):
        client = self.client()
        _, data, _ = listing(client, "MLSD")
        self.assertIn(b"type=file;modify=" + modify(OLD_TIME) + b"; old.txt\r\n", data)
        self.assertIn(b"Size=10;type=file;modify=" + modify(FILE_TIME) + b"; f001\r\n", data)

    @unittest.skipUnless(os.path.exists("/usr/share/zoneinfo/Europe/Berlin"), "no tzdata")
    def test_times_either_side_of_a_daylight_saving_change(self):
        # A server whose local time is Berlin's: 2 hours ahead of UTC in summer, 1 in winter.
        server = start_server(self.home, "1", extra_env={"TZ": "Europe/Berlin"})
        self.addCleanup(server.close)
        client = server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        login(client)
        for when, local in ((1277812801, b"Jun 29 14:00:01 2010"),   # 12:00:01 UTC, summer
                            (1293883201, b"Jan 01 13:00:01 2011")):  # 12:00:01 UTC, winter
            path = write(self.home, "season.txt", b"s", when)
            self.addCleanup(lambda p=path: os.path.exists(p) and os.remove(p))
            self.assertEqual(command(client, "MLST season.txt").splitlines()[1],
                             b" Size=1;type=file;modify=" + modify(when) + b"; /season.txt")
            self.assertEqual(command(client, "MDTM season.txt"), b"213 " + modify(when) + b"\r\n")
            _, data, _ = listing(client, "LIST -T season.txt")
            self.assertIn(b" " + local + b" season.txt\r\n", data)
            _, data, _ = listing(client, "MLSD")
            self.assertIn(b"modify=" + modify(when) + b"; season.txt\r\n", data)

    def test_names_are_utf8_from_the_first_command(self):
        client = self.client()
        name = UTF8_NAMES[1]
        self.assert_replies(client, [
            ("SIZE " + name, b"213 %d\r\n" % len(name.encode())),
            ("MKD \u00e9-dir", '257 "/\u00e9-dir" created\r\n'.encode()),
            ("CWD \u00e9-dir", b"250 CWD Command successful.\r\n"),
            ("PWD", '257 "/\u00e9-dir" is working directory.\r\n'.encode()),
            ("OPTS UTF8 OFF", b"200 Ok\r\n"),
            ("PWD", '257 "/\u00e9-dir" is working directory.\r\n'.encode()),
            ("OPTS UTF8 ON", b"200 Ok\r\n"),
            ("OPTS UTF8 MAYBE", b"501 Invalid MAYBE options\r\n"),
            ("CDUP", b'250 "/" is working directory.\r\n'),
            # Invalid UTF-8 from a client names the file with those very bytes.
            (b"SIZE " + LATIN1_NAME, b"213 5\r\n"),
            (b"SIZE " + NOT_UTF8_NAME, b"213 3\r\n"),
            (b"SIZE \xc3(", b'550 "/\xc3(": No such file or directory\r\n'),
            ("REIN", b"220 Service ready for new user.\r\n"),
        ])
        os.rmdir(os.path.join(self.home, "\u00e9-dir"))
        login(client)
        _, data, _ = listing(client, "NLST")
        for name in UTF8_NAMES:
            self.assertIn(name.encode() + b"\r\n", data)
        self.assertIn(NOT_UTF8_NAME + b"\r\n", data)

    def test_feat_and_help_name_the_extensions(self):
        client = self.server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        feat = command(client, "FEAT")
        self.assertIn(b" LIST -laT\r\n MDTM\r\n MFMT\r\n MLSD\r\n MLST size*;Type*;Modify*;\r\n", feat)
        self.assertIn(b" SITE ZONE\r\n SIZE\r\n SPSV\r\n", feat)
        self.assertIn(b" UTF8\r\n", feat)
        help_text = command(client, "HELP")
        self.assertEqual(len(re.findall(rb"[A-Z@]{3,}\*? ", help_text.split(b"\r\n", 1)[1])), 66)
        self.assert_replies(client, [
            ("HELP SIZE", b"214 Syntax: SIZE <sp> file-name\r\n"),
            ("HELP MDTM", b"214 Syntax: MDTM <sp> file-name\r\n"),
            ("HELP MFMT", b"214 Syntax: MFMT <sp> YYYYMMDDHHMMSS <sp> path-name\r\n"),
            ("HELP MLST", b"214 Syntax: MLST [ <sp> path-name ]\r\n"),
        ])


class ExtensionsOffTest(ServerCase):
    """With extensions 0 every reply is the written one, as with no element at all."""

    EXTENSIONS = "0"

    SCRIPT = ["FEAT", "HELP", "HELP SIZE", "OPTS UTF8 OFF", "USER bob", "PASS pw", "SIZE f001",
              "MDTM f001", "MFMT 20200101000000 f001", "MLST f001", "MLST sub", "MKD made",
              "RMD made", "PWD", b"SIZE " + LATIN1_NAME, "OPTS UTF8 ON", "MKD \u00e9", "RMD \u00e9",
              "OPTS UTF8 OFF", "STAT f00*", "STAT old.txt"]

    def transcript(self, server):
        # MKD and RMD change the home's time, which MLST and MLSD show for "." and "..".
        os.utime(self.home, (FILE_TIME, FILE_TIME))
        client = server.ftp_client(timeout=WAIT)
        self.addCleanup(client.close)
        replies = [command(client, line) for line in self.SCRIPT]
        listings = []
        login(client)
        os.utime(self.home, (FILE_TIME, FILE_TIME))
        for line in ("NLST f00*", "NLST", "LIST -lT", "MLSD", "LIST f001"):
            listings.append(listing(client, line))
        return replies, listings

    def test_written_replies(self):
        replies, listings = self.transcript(self.server)
        by_line = dict(zip((str(line) for line in self.SCRIPT), replies))
        self.assertEqual(by_line["HELP"], HELP)
        self.assertEqual(by_line["SIZE f001"], b"500 'SIZE f001': command not understood.\r\n")
        self.assertEqual(by_line["MDTM f001"], b"500 'MDTM f001': command not understood.\r\n")
        self.assertEqual(by_line["MFMT 20200101000000 f001"],
                         b"500 'MFMT 20200101000000 f001': command not understood.\r\n")
        self.assertEqual(by_line["MLST f001"], b"250-Begin\r\n250 End\r\n")
        self.assertEqual(by_line["MKD made"], b"257 Requested file action okay, completed.\r\n")
        self.assertNotIn(b"SIZE", by_line["FEAT"])
        self.assertEqual(listings[0][1], b"")  # a pattern lists nothing
        self.assertIn(b"?t?.txt\r\n", listings[1][1])  # 7-bit names before OPTS UTF8 ON
        rounded = time.strftime("%b %d %H:%M:%S %Y", time.localtime(OLD_TIME - 1)).encode()
        self.assertIn(b" " + rounded + b" old.txt\r\n", listings[2][1])  # 2-second precision
        self.assertEqual(listings[4][1], b"total 0\r\n")  # a file lists nothing

    def test_zero_answers_exactly_as_no_element(self):
        absent = start_server(self.home, None)
        self.addCleanup(absent.close)
        self.assertEqual(self.transcript(self.server), self.transcript(absent))


def run_client(test, args, timeout=CLIENT_TIMEOUT, **options):
    result = subprocess.run(args, capture_output=True, timeout=timeout, **options)
    test.assertEqual(result.returncode, 0, "%s failed: %r %r" % (args[0], result.stdout,
                                                                result.stderr))
    return result


def aioftp_python():
    """A Python that has aioftp (Debian's python3-aioftp is for the system Python)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", "import aioftp"], capture_output=True, timeout=60).returncode == 0:
            return python
    return None


class RealClientsTest(unittest.TestCase):
    """Clients that use the extensions, against a server with extensions 1. The user "slow"
    moves 1 MiB/s per data connection, so a split download visibly runs its parts at once."""

    @classmethod
    def setUpClass(cls):
        cls.home, cls.outside = make_home()
        cls.server = start_server(cls.home, "1", users=[
            User("bob", "pw", cls.home), User("slow", "pw", cls.home, bandwidth="1024")])
        cls.url = "ftp://bob:pw@127.0.0.1:%d/" % cls.server.ftp_port
        cls.slow_url = "ftp://slow:pw@127.0.0.1:%d/" % cls.server.ftp_port
        cls.big = os.urandom(4 * 1024 * KIB)
        write(cls.home, "big.bin", cls.big)

    @classmethod
    def tearDownClass(cls):
        stop_class_server(cls)

    def work(self):
        work = tempfile.mkdtemp(prefix="corvane-ext-client-")
        self.addCleanup(shutil.rmtree, work, True)
        return work

    def home_path(self, name):
        path = os.path.join(self.home, name)
        self.addCleanup(lambda: os.path.isdir(path) and shutil.rmtree(path, True)
                        or os.path.exists(path) and os.remove(path))
        return path

    def read(self, path):
        with open(path, "rb") as stored:
            return stored.read()

    def assert_split(self, log, minimum_parts=3):
        """A client's log shows REST to at least minimum_parts distinct offsets above 0."""
        offsets = {int(offset) for offset in re.findall(r"REST (\d+)", log)} - {0}
        self.assertGreaterEqual(len(offsets), minimum_parts, log[-3000:])

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_resumes_an_upload_and_shows_size_and_date(self):
        work = self.work()
        content = os.urandom(1000 * KIB)
        with open(os.path.join(work, "up.bin"), "wb") as out:
            out.write(content)
        target = self.home_path("resumed.bin")
        with open(target, "wb") as out:
            out.write(content[:300 * KIB])
        result = run_client(self, ["curl", "-sS", "--max-time", "60", "-C", "-", "-T",
                                   os.path.join(work, "up.bin"), "-w", "%{size_upload}",
                                   self.url + "resumed.bin"])
        self.assertEqual(int(result.stdout), 700 * KIB)  # only the bytes after the offset
        self.assertEqual(self.read(target), content)
        head = run_client(self, ["curl", "-sS", "-I", self.url + "f001"]).stdout.decode()
        self.assertIn("Content-Length: 10", head)
        self.assertIn("Last-Modified: Wed, 05 Jan 2011 09:07:01 GMT", head)

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_fetches_utf8_names_without_opts(self):
        for name in UTF8_NAMES:
            url = self.url + "".join("%%%02X" % byte for byte in name.encode())
            self.assertEqual(run_client(self, ["curl", "-sS", url]).stdout, name.encode())

    @unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
    def test_lftp_pget_uses_four_streams_and_put_resumes(self):
        work = self.work()
        log = os.path.join(work, "lftp.log")
        content = os.urandom(600 * KIB)
        with open(os.path.join(work, "up.bin"), "wb") as out:
            out.write(content)
        target = self.home_path("lftp-resumed.bin")
        with open(target, "wb") as out:
            out.write(content[:200 * KIB])
        script = ("debug -o %s -t 9; set ftp:ssl-allow no; set net:max-retries 1; "
                  "set net:timeout 20; set pget:min-chunk-size 64k; "
                  "open -u slow,pw -p %d 127.0.0.1; pget -n 4 big.bin -o %s; "
                  "put -c %s -o lftp-resumed.bin; bye"
                  % (log, self.server.ftp_port, os.path.join(work, "big.bin"),
                     os.path.join(work, "up.bin")))
        run_client(self, ["lftp", "-c", script])
        self.assertEqual(self.read(os.path.join(work, "big.bin")), self.big)
        self.assertEqual(self.read(target), content)
        with open(log, encoding="utf-8", errors="replace") as text:
            trace = text.read()
        self.assert_split(trace)
        self.assertIn("---> REST %d" % (200 * KIB), trace)
        self.assertNotIn("<--- 550", trace)

    @unittest.skipUnless(shutil.which("aria2c"), "aria2 is not installed")
    def test_aria2_splits_a_download(self):
        work = self.work()
        log = os.path.join(work, "aria2.log")
        run_client(self, ["aria2c", "-q", "-x4", "-s4", "--min-split-size=1M",
                          "--max-tries=1", "--connect-timeout=20", "--log=" + log,
                          "--log-level=info", "-d", work, self.slow_url + "big.bin"])
        self.assertEqual(self.read(os.path.join(work, "big.bin")), self.big)
        with open(log, encoding="utf-8", errors="replace") as text:
            self.assert_split(text.read())

    @unittest.skipUnless(shutil.which("axel"), "axel is not installed")
    def test_axel_downloads_on_four_connections(self):
        work = self.work()
        target = os.path.join(work, "big.bin")
        result = run_client(self, ["axel", "-n", "4", "-T", "20", "-o", target,
                                   self.slow_url + "big.bin"])
        self.assertEqual(self.read(target), self.big)
        self.assertNotIn(b"rror", result.stdout + result.stderr)

    @unittest.skipUnless(shutil.which("wget"), "wget is not installed")
    def test_wget_mirrors_utf8_names(self):
        work = self.work()
        run_client(self, ["wget", "-q", "-r", "-nH", "-l", "2", "-T", "20", "-t", "1",
                          "-R", "big.bin,fifo,out", self.url], cwd=work)
        for name in UTF8_NAMES:
            self.assertEqual(self.read(os.path.join(work, name)), name.encode())
        self.assertEqual(self.read(os.path.join(work, "sub", "f003")), b"3")
        self.assertEqual(self.read(os.path.join(os.fsencode(work), LATIN1_NAME)), b"latin")

    @unittest.skipUnless(shutil.which("tnftp"), "tnftp is not installed")
    def test_tnftp_mget_of_a_pattern(self):
        work = self.work()
        result = run_client(self, ["tnftp", "-n", "-p", self.url], cwd=work,
                            input=b"prompt off\nmget f00*\nquit\n")
        self.assertEqual(sorted(os.listdir(work)), ["f001", "f002"], result.stdout)
        self.assertEqual(self.read(os.path.join(work, "f002")), b"2" * 20)

    @unittest.skipUnless(shutil.which("rclone"), "rclone is not installed")
    def test_rclone_copy_keeps_modification_times(self):
        work = self.work()
        source = os.path.join(work, "tree")
        os.makedirs(os.path.join(source, "d"))
        times = {"a.txt": 1425445567, "d/b.txt": 981173109}
        for name, when in times.items():
            write(source, name, name.encode(), when)
        self.home_path("rclone")
        obscured = run_client(self, ["rclone", "obscure", "pw"]).stdout.decode().strip()
        remote = ["--config", "/dev/null", "--ftp-host", "127.0.0.1", "--ftp-port",
                  str(self.server.ftp_port), "--ftp-user", "bob", "--ftp-pass", obscured,
                  "--retries", "1", "--contimeout", "20s"]
        run_client(self, ["rclone", "copy", *remote, source, ":ftp:rclone"])
        for name, when in times.items():
            stored = os.stat(os.path.join(self.home, "rclone", name))
            self.assertEqual(stored.st_mtime, when, name)
            self.assertEqual(self.read(os.path.join(self.home, "rclone", name)), name.encode())
        # A second copy finds nothing to do: sizes and times match.
        again = run_client(self, ["rclone", "copy", "-v", *remote, source, ":ftp:rclone"])
        self.assertIn(b"There was nothing to transfer", again.stderr)

    def test_ftplib_size_mkd_and_mlst(self):
        self.home_path("ftplib dir")
        with ftplib.FTP(timeout=WAIT) as ftp:
            ftp.connect("127.0.0.1", self.server.ftp_port)
            ftp.login("bob", "pw")
            self.assertEqual(ftp.size("f001"), 10)
            self.assertEqual(ftp.size(UTF8_NAMES[0]), len(UTF8_NAMES[0].encode()))
            self.assertEqual(ftp.mkd("ftplib dir"), "/ftplib dir")
            facts = ftp.sendcmd("MLST sub/f003").split("\n")[1].strip()
            self.assertEqual(facts, "Size=1;type=file;modify=20110105090701; /sub/f003")
            self.assertEqual(ftp.voidcmd("MDTM f001"), "213 20110105090701")
            self.assertEqual(ftp.nlst("f00*"), ["f001", "f002"])
            with self.assertRaises(ftplib.error_perm):
                ftp.size("sub")

    def test_aioftp_stat_exists_and_trees(self):
        python = aioftp_python()
        if python is None:
            self.skipTest("aioftp is not installed (Debian: python3-aioftp)")
        work = self.work()
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "x", "y"))
        write(tree, "one", b"1")
        write(tree, "x/y/two", b"22")
        self.home_path("aio-up")
        self.home_path("aio-made")
        script = """
import asyncio, sys, aioftp
async def main(port, tree, down):
    async with aioftp.Client.context("127.0.0.1", port, "bob", "pw") as client:
        info = await client.stat("f001")
        print(info["type"], info["size"], info["modify"])
        print((await client.stat("sub"))["type"])
        print(await client.exists("missing"), await client.exists("f001"),
              await client.exists("sub"))
        await client.make_directory("aio-made/a/b")
        print(await client.is_dir("aio-made/a/b"))
        await client.upload(tree, "aio-up", write_into=True)
        await client.download("aio-up", down, write_into=True)
asyncio.run(asyncio.wait_for(main(int(sys.argv[1]), sys.argv[2], sys.argv[3]), 60))
"""
        down = os.path.join(work, "down")
        result = run_client(self, [python, "-c", script, str(self.server.ftp_port), tree, down])
        self.assertEqual(result.stdout.decode().split("\n")[:4],
                         ["file 10 20110105090701", "dir", "False True True", "True"])
        for root in (os.path.join(self.home, "aio-up"), down):
            self.assertEqual(self.read(os.path.join(root, "one")), b"1")
            self.assertEqual(self.read(os.path.join(root, "x", "y", "two")), b"22")


if __name__ == "__main__":
    unittest.main()
