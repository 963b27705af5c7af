"""Quotas against the real server: quotafiles refuses a new file before the data connection is
used; an upload that passes quotabytes is cut with 552 and taken back (the old file whole under
atomicupload); the usage in the home's .ftpquota stays exact with two sessions uploading at once,
is recounted when deleted by hand, and the record is hidden from every command."""

import ftplib
import io
import os
import shutil
import socket
import tempfile
import threading
import unittest

from ftp_harness import CorvaneServer, User, account_rules, users_xml

EXCEEDED = "552 Quota exceeded."
DONE = "226 Closing data connection."


def usage_on_disk(home):
    """(files, bytes) of the regular files beneath home, as a recount finds them."""
    files = size = 0
    for directory, _, names in os.walk(home):
        for name in names:
            path = os.path.join(directory, name)
            if path == os.path.join(home, ".ftpquota") or name.startswith(".corvane-upload-"):
                continue
            if os.path.isfile(path) and not os.path.islink(path):
                files += 1
                size += os.path.getsize(path)
    return files, size


def epsv_port(control):
    return int(control.command("EPSV").line.split("|||")[1].split("|")[0])


class QuotaTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-quota-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, atomic="0", **limits):
        self.limits = limits
        self.server = CorvaneServer(
            users=[User("ann", "pw", self.home, extra=account_rules(**limits))],
            settings={"atomicupload": atomic, "extensions": "1"})
        self.addCleanup(self.server.close)
        self.server.start()

    def ftp(self):
        return self.server.ftplib_login(self, "ann", "pw")

    def store(self, ftp, command, data):
        """The final reply of an upload; a cut one may reset the data connection mid-send."""
        try:
            return ftp.storbinary(command, io.BytesIO(data))
        except (ftplib.error_perm, ftplib.error_temp) as error:
            return str(error)
        except OSError:
            try:
                return ftp.getresp()
            except (ftplib.error_perm, ftplib.error_temp) as error:
                return str(error)

    def record(self):
        with open(os.path.join(self.home, ".ftpquota")) as record:
            files, size = record.read().split()
        return int(files), int(size)

    def write(self, name, data):
        with open(os.path.join(self.home, name), "wb") as out:
            out.write(data)

    def read(self, name):
        with open(os.path.join(self.home, name), "rb") as source:
            return source.read()

    def test_quotafiles_refuses_a_new_file_before_its_data_connection(self):
        self.start(quotafiles="2")
        ftp = self.ftp()
        self.assertEqual(self.store(ftp, "STOR a", b"1"), DONE)
        self.assertEqual(self.store(ftp, "STOR b", b"22"), DONE)
        control = self.server.ftp_client(timeout=10)
        self.addCleanup(control.close)
        control.command("USER ann")
        control.command("PASS pw")
        for command in ("STOR c", "APPE c", "STOU"):
            data = socket.create_connection(("127.0.0.1", epsv_port(control)), timeout=10)
            self.assertEqual(control.command(command).line, EXCEEDED, command)
            self.assertEqual(data.recv(10), b"")
            data.close()
        self.assertEqual(sorted(os.listdir(self.home)), [".ftpquota", "a", "b"])
        # An existing file may still be replaced; a delete makes room.
        self.assertEqual(self.store(ftp, "STOR a", b"333"), DONE)
        self.assertEqual(ftp.delete("b")[:3], "250")
        self.assertEqual(self.store(ftp, "STOR c", b"4444"), DONE)
        self.assertEqual(self.record(), (2, 7))

    def test_an_upload_past_quotabytes_is_cut_and_taken_back(self):
        self.start(quotabytes="100000")
        ftp = self.ftp()
        first = os.urandom(60000)
        self.assertEqual(self.store(ftp, "STOR first", first), DONE)
        before = self.record()
        self.assertEqual(before, (1, 60000))
        # A new file, an append and a resumed upload: each is taken back to where it began.
        self.assertEqual(self.store(ftp, "STOR second", os.urandom(50000)), EXCEEDED)
        self.assertFalse(os.path.exists(os.path.join(self.home, "second")))
        self.assertEqual(self.store(ftp, "APPE first", os.urandom(50000)), EXCEEDED)
        self.assertEqual(self.read("first"), first)
        ftp.sendcmd("REST 30000")
        self.assertEqual(self.store(ftp, "STOR first", os.urandom(80000)), EXCEEDED)
        self.assertEqual(self.read("first"), first[:30000])
        self.assertEqual(self.record(), usage_on_disk(self.home))
        # What fits goes in, to the byte.
        self.assertEqual(self.store(ftp, "STOR exact", os.urandom(70000)), DONE)
        self.assertEqual(self.record(), (2, 100000))
        self.assertEqual(self.store(ftp, "STOR empty", b""), DONE)
        self.assertEqual(self.store(ftp, "STOR one", b"x"), EXCEEDED)
        self.assertEqual(self.record(), usage_on_disk(self.home))

    def test_under_atomicupload_the_old_file_stays_whole(self):
        self.start(atomic="1", quotabytes="100000")
        ftp = self.ftp()
        old = os.urandom(60000)
        self.assertEqual(self.store(ftp, "STOR target", old), DONE)
        # The new file may take the old one's room, but no more than the quota.
        self.assertEqual(self.store(ftp, "STOR target", os.urandom(100001)), EXCEEDED)
        self.assertEqual(self.read("target"), old)
        self.assertEqual(sorted(os.listdir(self.home)), [".ftpquota", "target"])
        self.assertEqual(self.record(), (1, 60000))
        new = os.urandom(100000)
        self.assertEqual(self.store(ftp, "STOR target", new), DONE)
        self.assertEqual(self.read("target"), new)
        self.assertEqual(self.record(), (1, 100000))

    def test_two_sessions_uploading_at_once_keep_the_usage_exact(self):
        self.start(quotabytes=str(12 * 1024 * 1024))
        replies = {}

        def upload(name, size):
            replies[name] = self.store(self.ftp(), "STOR " + name, os.urandom(size))

        def two_at_once(prefix, size):
            threads = [threading.Thread(target=upload, args=("%s%d" % (prefix, n), size))
                       for n in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(60)

        # Both fit: the usage is their sum.
        two_at_once("a", 3 * 1024 * 1024)
        self.assertEqual(replies, {"a0": DONE, "a1": DONE})
        self.assertEqual(self.record(), (2, 6 * 1024 * 1024))
        # Not both fit: the quota holds, and the usage is what is on disk.
        two_at_once("b", 4 * 1024 * 1024)
        self.assertIn(EXCEEDED, (replies["b0"], replies["b1"]))
        self.assertEqual(self.record(), usage_on_disk(self.home))
        self.assertLessEqual(self.record()[1], 12 * 1024 * 1024)

    def test_the_record_is_hidden_and_recounted_when_deleted(self):
        self.start(quotabytes="1000000", quotafiles="100")
        ftp = self.ftp()
        self.assertEqual(self.store(ftp, "STOR a", b"abc"), DONE)
        self.assertEqual(self.record(), (1, 3))
        self.assertEqual(ftp.nlst(), ["a"])
        listed = []
        ftp.retrlines("LIST -a", listed.append)
        self.assertFalse([line for line in listed if ".ftpquota" in line])
        self.assertEqual([name for name, _ in ftp.mlsd() if not name.startswith(".")], ["a"])
        self.assertEqual(ftp.nlst(".ftp*"), [])
        for command in ("SIZE .ftpquota", "MDTM .ftpquota", "MLST .ftpquota",
                        "DELE .ftpquota", "RNFR .ftpquota", "MKD .ftpquota",
                        "MFMT 20200101000000 .ftpquota"):
            with self.assertRaises(ftplib.error_perm, msg=command):
                ftp.sendcmd(command) if not command.startswith("RNFR") else ftp.rename(
                    ".ftpquota", "mine")
        for command in ("RETR .ftpquota",):
            with self.assertRaises(ftplib.error_perm):
                ftp.retrbinary(command, io.BytesIO().write)
        self.assertEqual(self.store(ftp, "STOR .ftpquota", b"0 0\n"), "550 Permission denied.")
        with self.assertRaises(ftplib.error_perm):
            ftp.rename("a", ".ftpquota")
        self.assertEqual(self.record(), (1, 3))
        # Deleted by hand while files came in by other ways: the next upload recounts.
        os.remove(os.path.join(self.home, ".ftpquota"))
        os.mkdir(os.path.join(self.home, "sub"))
        self.write("sub/by-hand", b"x" * 500)
        os.symlink("/etc/passwd", os.path.join(self.home, "link"))
        self.assertEqual(self.store(ftp, "STOR b", b"defg"), DONE)
        self.assertEqual(self.record(), (3, 507))
        # A malformed record is recounted as well.
        self.write(".ftpquota", b"garbage")
        self.assertEqual(self.store(ftp, "STOR c", b"h"), DONE)
        self.assertEqual(self.record(), (4, 508))

    def test_uploads_through_a_link_count_the_file_it_leads_to(self):
        self.write("target", b"t" * 100)
        os.symlink("target", os.path.join(self.home, "alias"))
        self.start(quotabytes="100000")
        ftp = self.ftp()
        for command, data in (("STOR alias", b"s" * 1000), ("APPE alias", b"a" * 500)):
            self.assertEqual(self.store(ftp, command, data), DONE, command)
            self.assertEqual(self.record(), usage_on_disk(self.home), command)
        self.assertEqual(self.read("target"), b"s" * 1000 + b"a" * 500)
        self.assertEqual(ftp.delete("alias")[:3], "250")  # the link goes, not what it leads to
        self.assertEqual(self.record(), usage_on_disk(self.home))
        self.assertEqual(self.record(), (1, 1500))

    def test_a_quota_lowered_below_the_usage_refuses_uploads_and_allows_deletes(self):
        self.start(quotabytes="100000")
        ftp = self.ftp()
        self.assertEqual(self.store(ftp, "STOR big", os.urandom(80000)), DONE)
        self.server.write_file("users.xml", users_xml(
            [User("ann", "pw", self.home, extra=account_rules(quotabytes="50000"))]))
        with self.server.management_client() as management:
            self.assertEqual(management.command("USERSRELOAD " + self.server.password).code, 200)
        ftp = self.ftp()
        self.assertEqual(self.store(ftp, "STOR small", b"x"), EXCEEDED)
        self.assertEqual(self.store(ftp, "STOR big", b"x"), EXCEEDED)
        self.assertEqual(ftp.delete("big")[:3], "250")
        self.assertEqual(self.record(), (0, 0))
        self.assertEqual(self.store(ftp, "STOR small", b"x"), DONE)


if __name__ == "__main__":
    unittest.main()
