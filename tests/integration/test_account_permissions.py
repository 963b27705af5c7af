"""Permissions per directory and shared folders against the real server: a partner account of a
partner-exchange site with /outgoing read-only, /incoming upload-only and a folder /shared. Every
command is tried where it is allowed and where it is refused; a refused one gets
"550 Permission denied." before any data connection is used, and changes nothing. Each
permission word alone allows its commands in its directory and nowhere beside it."""

import ftplib
import hashlib
import io
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from ftp_harness import CorvaneServer, User, account_rules

DENIED = "550 Permission denied."


def tree(*roots):
    """Every entry beneath the roots: its kind, size, times and a digest of a file's bytes."""
    state = {}
    for root in roots:
        for directory, names, files in os.walk(root):
            for name in names + files:
                path = os.path.join(directory, name)
                status = os.lstat(path)
                digest = None
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as handle:
                        digest = hashlib.sha256(handle.read()).hexdigest()
                state[path] = (status.st_mode, status.st_size, status.st_mtime_ns, digest)
    return state


def epsv_port(control):
    reply = control.command("EPSV")
    assert reply.code == 229, reply
    return int(reply.line.split("|||")[1].split("|")[0])


class PartnerExchangeTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="corvane-partner-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.home = os.path.join(self.base, "home")
        self.shared = os.path.join(self.base, "shared")
        self.outside = os.path.join(self.base, "outside")
        for directory in ("home/outgoing", "home/incoming", "home/private", "shared/docs",
                          "outside"):
            os.makedirs(os.path.join(self.base, directory))
        self.put("home/readme.txt", b"read me\r\n")
        self.put("home/outgoing/report.txt", b"the report\r\n" * 100)
        self.put("home/incoming/theirs.txt", b"another partner's upload\r\n")
        self.put("home/private/secret.txt", b"secret\r\n")
        self.put("shared/common.txt", b"for every partner\r\n")
        self.put("shared/docs/guide.txt", b"the guide\r\n")
        self.put("outside/keep.txt", b"outside every tree\r\n")
        os.symlink(self.outside, os.path.join(self.shared, "escape"))
        rules = account_rules(
            permissions="list download",
            dirs=[("/outgoing", "list download"), ("/incoming", "upload"), ("/private", "")],
            folders=[("/shared", self.shared, "list download")])
        # A second account of the same site, with a folder it may change.
        work_rules = account_rules(
            permissions="all", folders=[("/work", self.shared, "list download upload rename")])
        self.server = CorvaneServer(
            users=[User("partner", "pw", self.home, extra=rules),
                   User("editor", "pw", self.home, extra=work_rules)],
            settings={"extensions": "1"})
        self.addCleanup(self.server.close)
        self.server.start()

    def put(self, name, data):
        with open(os.path.join(self.base, name), "wb") as out:
            out.write(data)

    def control(self, user="partner"):
        client = self.server.ftp_client(timeout=10)
        self.addCleanup(client.close)
        self.assertEqual(client.command("USER " + user).code, 331)
        self.assertEqual(client.command("PASS pw").code, 230)
        return client

    def ftp(self, user="partner"):
        return self.server.ftplib_login(self, user, "pw")

    def snapshot(self):
        return tree(self.home, self.shared, self.outside)

    def test_refused_commands_answer_550_and_change_nothing(self):
        control = self.control()
        refused = [
            # the upload-only directory: nothing in it can be seen, fetched or changed
            "SIZE /incoming/theirs.txt", "MDTM /incoming/theirs.txt", "MLST /incoming/theirs.txt",
            "STAT /incoming", "DELE /incoming/theirs.txt", "RNFR /incoming/theirs.txt",
            "MKD /incoming/sub", "RMD /incoming", "MFMT 20200101000000 /incoming/theirs.txt",
            # the read-only directory, the home's root and the folder
            "DELE /outgoing/report.txt", "RNFR /outgoing/report.txt", "MKD /outgoing/new",
            "MFMT 20200101000000 /outgoing/report.txt", "DELE /readme.txt", "MKD /new",
            "RNFR /readme.txt", "DELE /shared/common.txt", "MKD /shared/new",
            "RNFR /shared/common.txt",
            # the folder itself, and directories users.xml names, stay where they are
            "RNFR /shared", "RMD /shared", "RNFR /outgoing", "RMD /private",
            # a directory without permissions
            "SIZE /private/secret.txt", "STAT /private",
        ]
        before = self.snapshot()
        for command in refused:
            self.assertEqual(control.command(command).line, DENIED, command)
        self.assertEqual(self.snapshot(), before)
        # A refused RNFR keeps nothing: the RNTO after it has no source.
        self.assertEqual(control.command("RNTO /incoming/moved.txt").code, 550)
        self.assertEqual(self.snapshot(), before)

    def test_refused_transfers_come_before_the_data_connection_is_used(self):
        control = self.control()
        control.command("TYPE I")
        refused = ["LIST /incoming", "NLST /incoming", "MLSD /incoming", "LIST /private",
                   "RETR /incoming/theirs.txt", "RETR /private/secret.txt",
                   "STOR /incoming/theirs.txt", "APPE /incoming/theirs.txt",
                   "STOR /outgoing/report.txt", "STOR /outgoing/new.txt", "STOR /new.txt",
                   "STOU", "APPE /outgoing/report.txt", "STOR /shared/new.txt"]
        before = self.snapshot()
        for command in refused:
            # The client opens its data connection first, as many do.
            data = socket.create_connection(("127.0.0.1", epsv_port(control)), timeout=10)
            self.assertEqual(control.command(command).line, DENIED, command)
            # The prepared connection is closed in order, without a byte and without a reset.
            self.assertEqual(data.recv(100), b"", command)
            data.close()
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(control.command("NOOP").code, 200)

    def test_allowed_commands_work_where_the_permissions_say(self):
        ftp = self.ftp()
        self.assertEqual(ftp.cwd("/incoming"), "250 CWD Command successful.")
        self.assertEqual(ftp.storbinary("STOR mine.txt", io.BytesIO(b"my upload")),
                         "226 Closing data connection.")
        self.assertEqual(ftp.storbinary("APPE other.txt", io.BytesIO(b"appended new")),
                         "226 Closing data connection.")
        with open(os.path.join(self.home, "incoming", "mine.txt"), "rb") as stored:
            self.assertEqual(stored.read(), b"my upload")
        # Once there, an upload is no more the partner's to change than any other.
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.storbinary("STOR mine.txt", io.BytesIO(b"again"))
        self.assertEqual(str(refused.exception), DENIED)

        ftp.cwd("/")
        self.assertEqual(sorted(ftp.nlst()), ["incoming", "outgoing", "private", "readme.txt",
                                              "shared"])
        facts = {name: facts["type"] for name, facts in ftp.mlsd()}
        self.assertEqual(facts["shared"], "dir")
        self.assertEqual(sorted(ftp.nlst("/outgoing")), ["report.txt"])
        self.assertEqual(sorted(ftp.nlst("/shared")), ["common.txt", "docs", "escape"])
        received = io.BytesIO()
        ftp.retrbinary("RETR /outgoing/report.txt", received.write)
        self.assertEqual(received.getvalue(), b"the report\r\n" * 100)
        self.assertEqual(ftp.size("/shared/docs/guide.txt"), 11)
        # A link in the folder is resolved beneath the folder's source: it leads nowhere.
        self.assertEqual(ftp.nlst("/shared/escape"), [])
        with self.assertRaises(ftplib.error_perm):
            ftp.size("/shared/escape/keep.txt")

    def test_real_clients_see_the_same_rules(self):
        url = "ftp://partner:pw@127.0.0.1:%d" % self.server.ftp_port
        fetched = subprocess.run(["curl", "-sS", "--max-time", "20", url + "/shared/common.txt"],
                                 capture_output=True, timeout=30)
        self.assertEqual(fetched.stdout, b"for every partner\r\n")
        refused = subprocess.run(["curl", "-sS", "--max-time", "20", url + "/incoming/theirs.txt"],
                                 capture_output=True, timeout=30)
        self.assertNotEqual(refused.returncode, 0)
        upload = os.path.join(self.base, "upload.bin")
        with open(upload, "wb") as out:
            out.write(os.urandom(4096))
        uploaded = subprocess.run(["curl", "-sS", "--max-time", "20", "-T", upload,
                                   url + "/incoming/"], capture_output=True, timeout=30)
        self.assertEqual(uploaded.returncode, 0, uploaded.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.home, "incoming", "upload.bin")))
        lftp = subprocess.run(
            ["lftp", "-u", "partner,pw", "-p", str(self.server.ftp_port), "-e",
             "set ftp:ssl-allow no; set net:max-retries 1; cls -1 /outgoing; "
             "rm /outgoing/report.txt; bye", "127.0.0.1"],
            capture_output=True, timeout=60, text=True)
        self.assertEqual(lftp.stdout.split(), ["/outgoing/report.txt"])
        self.assertIn("Permission denied", lftp.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.home, "outgoing", "report.txt")))

    def test_renames_between_a_folder_and_the_home_never_lose_the_file(self):
        ftp = self.ftp("editor")
        # Within the folder, and out of it into the home (one file system here).
        self.assertEqual(ftp.rename("/work/common.txt", "/work/docs/common.txt")[:3], "250")
        self.assertEqual(ftp.rename("/work/docs/common.txt", "/moved.txt")[:3], "250")
        with open(os.path.join(self.home, "moved.txt"), "rb") as moved:
            self.assertEqual(moved.read(), b"for every partner\r\n")
        before = self.snapshot()
        # A link out of the folder, and ".." past its top, lead nowhere outside.
        for target in ("/work/escape/taken.txt", "/work/../../outside/taken.txt"):
            with self.assertRaises(ftplib.error_perm):
                ftp.rename("/moved.txt", target)
        self.assertFalse(os.path.exists(os.path.join(self.outside, "taken.txt")))
        # Directories do not move between the folder and the home; the folder stays.
        for source, target in (("/work/docs", "/docs"), ("/private", "/work/private"),
                               ("/work", "/elsewhere")):
            with self.assertRaises(ftplib.error_perm) as refused:
                ftp.rename(source, target)
            self.assertEqual(str(refused.exception), DENIED)
        self.assertEqual(self.snapshot(), before)


ALL_WORDS = ("list", "download", "upload", "overwrite", "append", "delete", "rename", "mkdir",
             "rmdir", "settime")
# A word granted alone; the commands that need it (run in order, stopping at a refusal); their
# reply codes where the word is granted, and beside it, where every other word is.
ONE_WORD = [
    ("delete", ["DELE {d}/f"], ["250"], ["550"]),
    ("mkdir", ["MKD {d}/new"], ["257"], ["550"]),
    ("rmdir", ["RMD {d}/sub"], ["250"], ["550"]),
    ("settime", ["MFMT 20200101000000 {d}/f"], ["213"], ["550"]),
    ("overwrite", ["STOR {d}/f"], ["226"], ["550"]),
    ("overwrite", ["REST 1", "STOR {d}/f"], ["350", "226"], ["350", "550"]),
    ("append", ["APPE {d}/f"], ["226"], ["550"]),
    ("rename", ["RNFR {d}/f", "RNTO {d}/g"], ["350", "250"], ["550"]),
]


class OnePermissionTest(unittest.TestCase):
    """Each permission word alone on a directory: its commands work there, and are refused with
    nothing changed in a directory beside it that grants every other word."""

    def setUp(self):
        base = tempfile.mkdtemp(prefix="corvane-words-")
        self.addCleanup(shutil.rmtree, base, True)
        self.home = os.path.join(base, "home")
        dirs = []
        for word in sorted({row[0] for row in ONE_WORD}):
            others = " ".join(other for other in ALL_WORDS if other != word)
            for name, words in ((word, word), ("not-" + word, others)):
                os.makedirs(os.path.join(self.home, name, "sub"))
                with open(os.path.join(self.home, name, "f"), "wb") as out:
                    out.write(b"old")
                dirs.append(("/" + name, words))
        self.server = CorvaneServer(
            users=[User("worker", "pw", self.home,
                        extra=account_rules(permissions="list", dirs=dirs))],
            settings={"extensions": "1"})
        self.addCleanup(self.server.close)
        self.server.start()

    def run_steps(self, ftp, steps, directory):
        codes = []
        for step in steps:
            command = step.format(d=directory)
            try:
                if command.startswith(("STOR", "APPE")):
                    reply = ftp.storbinary(command, io.BytesIO(b"new"))
                else:
                    reply = ftp.sendcmd(command)
            except ftplib.error_perm as error:
                codes.append(str(error)[:3])
                self.assertEqual(str(error), DENIED, command)
                break
            codes.append(reply[:3])
        ftp.sendcmd("REST 0")
        return codes

    def test_each_word_allows_its_commands_and_nothing_beside_it(self):
        ftp = self.server.ftplib_login(self, "worker", "pw")
        for word, steps, allowed, refused in ONE_WORD:
            with self.subTest(word=word, steps=steps):
                before = tree(self.home)
                self.assertEqual(self.run_steps(ftp, steps, "/not-" + word), refused)
                self.assertEqual(tree(self.home), before)
                self.assertEqual(self.run_steps(ftp, steps, "/" + word), allowed)
        # A rename needs the word in the target's directory too.
        os.rename(os.path.join(self.home, "rename", "g"), os.path.join(self.home, "rename", "f"))
        before = tree(self.home)
        self.assertEqual(self.run_steps(ftp, ["RNFR /rename/f", "RNTO /not-rename/g"], ""),
                         ["350", "550"])
        self.assertEqual(tree(self.home), before)

        def content(path):
            with open(os.path.join(self.home, path), "rb") as source:
                return source.read()
        self.assertEqual([content("overwrite/f"), content("append/f")], [b"nnew", b"oldnew"])
        self.assertFalse(os.path.exists(os.path.join(self.home, "delete", "f")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "rmdir", "sub")))
        self.assertTrue(os.path.isdir(os.path.join(self.home, "mkdir", "new")))
        self.assertEqual(os.stat(os.path.join(self.home, "settime", "f")).st_mtime, 1577836800)


if __name__ == "__main__":
    unittest.main()
