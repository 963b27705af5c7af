"""A public anonymous download area against the real server: the anonymous account takes the
names anonymous and ftp with any password, reads with curl and lftp, has every write refused,
needs no TLS where logins do, acts as nobody, and is logged by the identity it states."""

import ftplib
import io
import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

from ftp_harness import ControlClient, CorvaneServer, User, account_rules, strip_stamp
from test_ftps import client_context

DENIED = "550 Permission denied."
TLS_REQUIRED = "530 Not logged in: TLS required, use AUTH TLS first."


class AnonymousAccessTest(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="corvane-anonymous-")
        self.addCleanup(shutil.rmtree, self.base, True)
        os.chmod(self.base, 0o755)  # anonymous sessions act as nobody
        self.home = os.path.join(self.base, "pub")
        os.makedirs(os.path.join(self.home, "files"))
        os.makedirs(os.path.join(self.home, "drop"))
        os.chmod(os.path.join(self.home, "drop"), 0o777)
        with open(os.path.join(self.home, "files", "release.tar"), "wb") as out:
            out.write(b"release bytes\n" * 1000)
        anonymous = User("anonymous", None, self.home,
                         extra=account_rules(anonymous="1", dirs=[("/drop", "upload")]))
        self.private = os.path.join(self.base, "bob")
        os.makedirs(self.private)
        # TLS is required for logins with a secret, not for anonymous ones.
        self.users = [anonymous, User("bob", "pw", self.private)]
        self.server = CorvaneServer(
            users=self.users,
            settings={"requiretls": "1", "xferlog": os.path.join(self.base, "xferlog"),
                      "banfailures": "2"})
        self.addCleanup(self.server.close)
        self.server.start()
        self.url = "ftp://127.0.0.1:%d" % self.server.ftp_port

    def ftp(self, name="anonymous", password="reader@example.org"):
        return self.server.ftplib_login(self, name, password)

    def test_curl_and_lftp_read_the_public_area(self):
        fetched = subprocess.run(["curl", "-sS", "--max-time", "20",
                                  self.url + "/files/release.tar"],
                                 capture_output=True, timeout=30)
        self.assertEqual(fetched.returncode, 0, fetched.stderr)
        self.assertEqual(fetched.stdout, b"release bytes\n" * 1000)
        listed = subprocess.run(
            ["lftp", "-p", str(self.server.ftp_port), "-e",
             "set ftp:ssl-allow no; set net:max-retries 1; cls -1 files; "
             "put /etc/hostname -o files/hostname; mkdir files/new; rm files/release.tar; bye",
             "127.0.0.1"], capture_output=True, timeout=60, text=True)
        self.assertEqual(listed.stdout.split(), ["files/release.tar"])
        self.assertEqual(listed.stderr.count("Permission denied"), 3, listed.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, "files"))), ["release.tar"])

    def test_every_write_is_refused_and_any_name_case_logs_in(self):
        for name in ("anonymous", "FTP", "Anonymous", "ftp"):
            ftp = self.ftp(name, "")
            self.assertEqual(ftp.nlst("/files"), ["release.tar"])
            for command in ("DELE /files/release.tar", "MKD /new", "RNFR /files/release.tar",
                            "RMD /files"):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.sendcmd(command)
                self.assertEqual(str(refused.exception), DENIED, command)
            for command in ("STOR /files/release.tar", "STOR /new.bin", "APPE /files/release.tar"):
                with self.assertRaises(ftplib.error_perm) as refused:
                    ftp.storbinary(command, io.BytesIO(b"x"))
                self.assertEqual(str(refused.exception), DENIED, command)
            ftp.quit()
        with open(os.path.join(self.home, "files", "release.tar"), "rb") as kept:
            self.assertEqual(kept.read(), b"release bytes\n" * 1000)
        self.assertEqual(sorted(os.listdir(self.home)), ["drop", "files"])

    def test_the_stated_identity_is_logged_and_files_belong_to_nobody(self):
        ftp = self.ftp(password="reader@example.org")
        ftp.retrbinary("RETR /files/release.tar", io.BytesIO().write)
        ftp.storbinary("STOR /drop/report.txt", io.BytesIO(b"a report"))
        ftp.quit()
        nobody = pwd.getpwnam("nobody").pw_uid
        self.assertEqual(os.stat(os.path.join(self.home, "drop", "report.txt")).st_uid, nobody)
        self.server.wait_for_log('Anonymous login from 127.0.0.1 as "reader@example.org"')
        with open(os.path.join(self.base, "xferlog")) as log:
            lines = [line.split() for line in log]
        self.assertEqual([line[8:] for line in lines],
                         [["/files/release.tar", "b", "_", "o", "a", "reader@example.org", "ftp",
                           "0", "*", "c"],
                          ["/drop/report.txt", "b", "_", "i", "a", "reader@example.org", "ftp",
                           "0", "*", "c"]])

    def test_tls_is_still_required_of_accounts_with_a_secret(self):
        with self.assertRaises(ftplib.error_perm) as refused:
            self.ftp("bob", "pw")
        self.assertEqual(str(refused.exception),
                         "530 Not logged in: TLS required, use AUTH TLS first.")
        self.ftp("anonymous", "no-tls@example.org").quit()

    def test_required_data_protection_leaves_anonymous_sessions_alone(self):
        server = CorvaneServer(users=self.users, settings={"requiretls": "2"})
        self.addCleanup(server.close)
        server.start()
        release = b"release bytes\n" * 1000
        plain = ftplib.FTP()
        plain.connect("127.0.0.1", server.ftp_port, timeout=20)
        self.addCleanup(plain.close)
        plain.login("anonymous", "reader@example.org")
        fetched = io.BytesIO()
        plain.retrbinary("RETR /files/release.tar", fetched.write)
        self.assertEqual(fetched.getvalue(), release)
        self.assertEqual(plain.nlst("/files"), ["release.tar"])
        # Over TLS, without PROT P: the anonymous session's data goes in clear text; a login
        # with a password after it on the same connection gets the requirement back.
        tls = ftplib.FTP_TLS(context=client_context())
        tls.connect("127.0.0.1", server.ftp_port, timeout=20)
        self.addCleanup(tls.close)
        tls.login("ftp", "reader@example.org")
        self.assertEqual(tls.nlst("/files"), ["release.tar"])
        tls.login("bob", "pw")
        for transfer in (lambda: tls.nlst(), lambda: tls.retrbinary("RETR x", print)):
            with self.assertRaises(ftplib.error_perm) as refused:
                transfer()
            self.assertEqual(str(refused.exception),
                             "521 Data connection cannot be opened with this PROT setting.")

    def test_where_machine_accounts_log_in_no_name_is_anonymous(self):
        # "ftp" may be a machine account's name: its password is a secret like any other.
        server = CorvaneServer(users=self.users[:1],
                               settings={"requiretls": "1", "authoption": "win"})
        self.addCleanup(server.close)
        server.start()
        with server.ftp_client() as client:
            for command in ("USER ftp", "USER anonymous", "PASS reader@example.org"):
                self.assertEqual(client.command(command).line, TLS_REQUIRED, command)

    def test_refused_anonymous_logins_count_toward_no_ban(self):
        # Only 192.0.2.1 may log in anonymously; two refused logins would ban a guesser.
        anonymous = User("anonymous", None, self.home,
                         extra=account_rules(anonymous="1", allowfrom="192.0.2.1"))
        server = CorvaneServer(users=[anonymous, User("bob", "pw", self.private)],
                               settings={"banfailures": "2", "banwindow": "600"})
        self.addCleanup(server.close)
        server.start()
        for number in range(3):
            with server.ftp_client() as client:
                self.assertEqual(client.greeting.code, 220)  # not banned
                self.assertEqual(client.command("USER anonymous").code, 331)
                self.assertEqual(client.command("PASS a%d@example.org" % number).code, 530)
        server.wait_for_log('User "anonymous" may not log in from 127.0.0.1 (allowfrom)')
        messages = [strip_stamp(line) for line in server.main_log().splitlines()]
        self.assertNotIn("127.0.0.1 Rejecting as banned.", messages)
        # A wrong password of an account with one counts as before: the next connection after
        # two is banned.
        for _ in range(2):
            with server.ftp_client() as client:
                client.command("USER bob")
                self.assertEqual(client.command("PASS wrong").code, 530)
        ControlClient(server.ftp_port, read_greeting=False).close()
        server.wait_for_log("127.0.0.1 Rejecting as banned.")

if __name__ == "__main__":
    unittest.main()
