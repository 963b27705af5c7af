"""Sessions act on files as their own account, on the real server run as root: machine accounts
(PAM through pam_wrapper, and the real PAM stack with the README's PAM file), users.xml accounts
through runas, hashed passwords, /hash, and the accounts that may never log in. Every account
is a throwaway system account made and removed by the test."""

import ftplib
import io
import os
import subprocess
import unittest

from ftp_harness import CorvaneServer, User, gc_xml
from system_accounts import (PAM_SERVICE_FILE, AccountCase, can_manage_accounts,
                             etc_overlay_launcher, hash_with_tool, login_code, overlay_available,
                             owner, pam_matrix_environment, pam_wrapper_library)

LOGGED_IN = 230
REFUSED = 530
LOGGING_IN = " Loging in...."
# The published SHA-512 crypt example: the password "Hello world!".
SHA512_HASH = ("$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBF"
               "dcbYEdFCoEOfaS35inz1")


def ftpusers_refuses_root():
    """Whether this machine's /etc/ftpusers leaves root refused: missing, or listing it."""
    try:
        with open("/etc/ftpusers") as listed:
            return "root" in (line.strip() for line in listed)
    except FileNotFoundError:
        return True


@unittest.skipUnless(can_manage_accounts(), "making throwaway accounts needs root and useradd")
@unittest.skipUnless(pam_wrapper_library(), "pam_wrapper is not installed")
class MachineAccountSessionTest(AccountCase):
    """A PAM session (pam_wrapper checks the password, the machine knows the account)."""

    def setUp(self):
        self.shared = self.group()
        self.home = self.directory()
        self.user = self.account(self.home, groups=[self.shared.name])
        self.user.owns(self.home)
        h = self.home
        self.put(os.path.join(h, "mine.txt"), "mine", self.user.uid, self.user.gid)
        self.put(os.path.join(h, "secret"), "root only", mode=0o600)
        self.put(os.path.join(h, "zero"), "no mode", self.user.uid, self.user.gid, mode=0)
        self.put(os.path.join(h, "shared.txt"), "for the group", gid=self.shared.gid, mode=0o040)
        os.mkdir(os.path.join(h, "locked"))  # root's, 0755: readable, not writable
        self.put(os.path.join(h, "locked", "f"), "f")
        os.mkdir(os.path.join(h, "private"), 0o700)  # root's, closed
        self.put(os.path.join(h, "private", "hidden.txt"), "h")
        # Two accounts without a home they can enter: a missing one, and one closed to them.
        self.homeless = self.account("/nonexistent/corvane-home")
        self.shut_out = self.account(self.directory(mode=0o700))
        pam = self.directory()
        env = pam_matrix_environment(pam, [(self.user.name, "Pw#A1"), ("root", "Root#1"),
                                           (self.homeless.name, "Pw#H1"),
                                           (self.shut_out.name, "Pw#S1")])
        server = CorvaneServer(config=None, extra_env=env)
        server.write_file("gc.xml", gc_xml(server.ftp_port, server.management_port,
                                           authoption="win"))
        self.server = self.start(server)

    def test_files_are_touched_as_the_account(self):
        ftp = self.client(self.server, self.user.name, "Pw#A1")
        h = self.home
        mine = (self.user.uid, self.user.gid)

        # An upload belongs to the account, by ftplib and by curl.
        self.assertTrue(ftp.storbinary("STOR up.bin", io.BytesIO(b"u" * 100000)).startswith("226"))
        self.assertEqual(owner(os.path.join(h, "up.bin")), mine)
        subprocess.run(["curl", "-sS", "--max-time", "30", "-T", "-",
                        "ftp://%s:Pw%%23A1@127.0.0.1:%d/curl.bin" % (self.user.name,
                                                                      self.server.ftp_port)],
                       input=b"c" * 5000, check=True, timeout=60)
        self.assertEqual(owner(os.path.join(h, "curl.bin")), mine)
        ftp.mkd("made")
        self.assertEqual(owner(os.path.join(h, "made")), mine)

        # Reads follow the kernel's rules for the account, its groups included.
        got = io.BytesIO()
        ftp.retrbinary("RETR shared.txt", got.write)
        self.assertEqual(got.getvalue(), b"for the group")
        for name in ("secret", "zero"):
            with self.subTest(name=name):
                self.assert_refused(lambda: ftp.retrbinary("RETR " + name, io.BytesIO().write),
                                    '550 Cannot open file "%s/%s". Permission denied' % (h, name))

        # A directory the account cannot write refuses every change, and nothing appears in it.
        self.assert_refused(lambda: ftp.storbinary("STOR locked/x", io.BytesIO(b"x")),
                            '550 Cannot create file "%s/locked/x". Permission denied' % h)
        self.assert_refused(lambda: ftp.mkd("locked/d"), "550 Failed to create dir")
        self.assert_refused(lambda: ftp.delete("locked/f"), "550 Failed to delete")
        self.assert_refused(lambda: ftp.rename("mine.txt", "locked/mine.txt"),
                            "550 Failed to rename")
        self.assertEqual(sorted(os.listdir(os.path.join(h, "locked"))), ["f"])

        # A directory it may not read lists empty; its own lists as usual.
        lines = []
        ftp.retrlines("LIST private", lines.append)
        self.assertEqual(lines, ["total 0"])
        self.assertIn("mine.txt", ftp.nlst())

        # The thread took its own identity back before logging: main.log (root's, in a
        # directory the account cannot enter) gets the second login's line.
        ftp.login(self.user.name, "Pw#A1")
        self.assertEqual(self.server.main_log_messages().count(LOGGING_IN), 3)
        self.assertEqual(owner(self.server.file("logs/main.log")), (0, 0))

    def test_an_account_that_cannot_enter_its_home_is_refused(self):
        for account, password in ((self.homeless, "Pw#H1"), (self.shut_out, "Pw#S1")):
            with self.subTest(home=account.home):
                self.assertEqual(login_code(self.server.ftp_port, account.name, password), REFUSED)

    @unittest.skipUnless(ftpusers_refuses_root(), "this machine's /etc/ftpusers admits root")
    def test_root_never_logs_in(self):
        # pam_wrapper accepts the password; the service refuses the account.
        self.assertEqual(login_code(self.server.ftp_port, "root", "Root#1"), REFUSED)
        self.assertEqual(login_code(self.server.ftp_port, self.user.name, "Pw#A1"), LOGGED_IN)


@unittest.skipUnless(can_manage_accounts(), "making throwaway accounts needs root and useradd")
class XmlAccountsRunAsTest(AccountCase):
    """users.xml sessions act as the runas account; passwords may be crypt hashes."""

    def setUp(self):
        self.home = self.directory()
        self.runas = self.account("/nonexistent")
        self.runas.owns(self.home)
        self.put(os.path.join(self.home, "secret"), "root only", mode=0o600)
        self.tool_hash = hash_with_tool("Tool#1")
        self.users = [User("bob", self.tool_hash, self.home), User("sha", SHA512_HASH, self.home),
                      User("carol", "Plain#1", self.home)]

    def server(self, runas):
        settings = {"runas": runas} if runas is not None else None
        return self.start(CorvaneServer(users=self.users, settings=settings))

    def test_sessions_act_as_the_runas_account(self):
        server = self.server(self.runas.name)
        for user, password in (("bob", "Tool#1"), ("carol", "Plain#1")):
            with self.subTest(user=user):
                name = "%s.bin" % user
                subprocess.run(["curl", "-sS", "--max-time", "30", "-T", "-",
                                "ftp://%s:%s@127.0.0.1:%d/%s" % (
                                    user, password.replace("#", "%23"), server.ftp_port, name)],
                               input=b"x" * 3000, check=True, timeout=60)
                self.assertEqual(owner(os.path.join(self.home, name)),
                                 (self.runas.uid, self.runas.gid))
        ftp = self.client(server, "carol", "Plain#1")
        self.assert_refused(lambda: ftp.retrbinary("RETR secret", io.BytesIO().write),
                            '550 Cannot open file "%s/secret". Permission denied' % self.home)

    def test_without_runas_sessions_act_as_the_service(self):
        server = self.server(None)
        ftp = self.client(server, "carol", "Plain#1")
        ftp.storbinary("STOR root.bin", io.BytesIO(b"r"))
        self.assertEqual(owner(os.path.join(self.home, "root.bin")), (0, 0))
        got = io.BytesIO()
        ftp.retrbinary("RETR secret", got.write)
        self.assertEqual(got.getvalue(), b"root only")

    def test_hashes_log_in_with_the_right_password_only(self):
        server = self.server(self.runas.name)
        self.assertTrue(self.tool_hash.startswith("$y$"), self.tool_hash)
        for user, password, code in (
                ("bob", "Tool#1", LOGGED_IN), ("bob", "tool#1", REFUSED),
                ("bob", self.tool_hash, REFUSED), ("sha", "Hello world!", LOGGED_IN),
                ("sha", "Hello world", REFUSED), ("sha", SHA512_HASH, REFUSED),
                ("carol", "Plain#1", LOGGED_IN), ("carol", "plain#1", REFUSED)):
            with self.subTest(user=user, password=password):
                self.assertEqual(login_code(server.ftp_port, user, password), code)


@unittest.skipUnless(can_manage_accounts(), "making throwaway accounts needs root and useradd")
class RunAsRefusedTest(AccountCase):
    def test_an_unusable_runas_account_fails_the_start(self):
        for runas, event in (
                ("root", 'Service failed on start: The runas account "root" is root (uid 0); '
                         'name an unprivileged account'),
                ("corvane-no-such-account", 'Service failed on start: The runas account '
                                            '"corvane-no-such-account" does not exist')):
            with self.subTest(runas=runas):
                server = CorvaneServer(settings={"runas": runas})
                self.addCleanup(server.close)
                server.start(wait=False)
                self.assertNotEqual(server.wait_exit(timeout=20), 0)
                self.assertIn(event, server.event_lines())
                self.assertNotIn("Corvane Service started", server.event_lines())


@unittest.skipUnless(can_manage_accounts(), "making throwaway accounts needs root and useradd")
@unittest.skipUnless(overlay_available() and os.path.exists("/etc/pam.d/common-auth"),
                     "needs overlay mounts and Debian's PAM configuration")
class RealPamServiceTest(AccountCase):
    """The README's PAM file and /etc/ftpusers, laid over /etc for the server's process only;
    the passwords are the accounts' own, checked by the system's PAM stack."""

    def test_listed_accounts_and_root_are_refused(self):
        allowed = self.account(self.directory(), password="Allowed#1")
        allowed.owns(allowed.home)
        listed = self.account(self.directory(), password="Listed#1")
        ftpusers = "# no FTP for these\nroot\n%s\n" % listed.name
        # The service's own check refuses a listed account even where the PAM file lacks
        # pam_listfile.
        without_list = "@include common-auth\n@include common-account\n"
        for name, pam_file in (("README's PAM file", PAM_SERVICE_FILE),
                               ("without pam_listfile", without_list)):
            with self.subTest(pam=name):
                server = CorvaneServer(config=None, launcher=etc_overlay_launcher(
                    self.directory(), {"pam.d/corvane": pam_file, "ftpusers": ftpusers}))
                server.write_file("gc.xml", gc_xml(server.ftp_port, server.management_port,
                                                   authoption="win"))
                self.start(server)
                port = server.ftp_port
                self.assertEqual(login_code(port, allowed.name, "Allowed#1"), LOGGED_IN)
                self.assertEqual(login_code(port, allowed.name, "allowed#1"), REFUSED)
                self.assertEqual(login_code(port, listed.name, "Listed#1"), REFUSED)
                self.assertEqual(login_code(port, "root", "any"), REFUSED)
                ftp = self.client(server, allowed.name, "Allowed#1")
                ftp.storbinary("STOR up.bin", io.BytesIO(b"u"))
                up = os.path.join(allowed.home, "up.bin")
                self.assertEqual(owner(up), (allowed.uid, allowed.gid))
                os.unlink(up)


if __name__ == "__main__":
    unittest.main()
