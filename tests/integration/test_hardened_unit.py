"""The unit that /install writes: systemd's own rating of it, and the real binary serving
machine-account and users.xml sessions inside the unit's sandbox as far as this machine can
apply it without systemd (sandbox.py says how, and what it cannot apply)."""

import io
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from ftp_harness import CorvaneServer, User, free_port, gc_xml
from sandbox import APPLIED_LINES, NOT_APPLIED, sandbox_problem, unit_sandbox_launcher
from system_accounts import (PAM_SERVICE_FILE, AccountCase, can_manage_accounts, hash_with_tool,
                             login_code, owner)

MAX_EXPOSURE = 4.5
# CAP_SETGID (6), CAP_SETUID (7), CAP_NET_BIND_SERVICE (10)
SANDBOX_CAPABILITIES = (1 << 6) | (1 << 7) | (1 << 10)


def service_lines(unit):
    lines, inside = [], False
    for line in unit.splitlines():
        if line.startswith("["):
            inside = line == "[Service]"
        elif inside and line:
            lines.append(line)
    return lines


class InstalledUnitTest(unittest.TestCase):
    def setUp(self):
        units = tempfile.mkdtemp(prefix="corvane-units-")
        self.addCleanup(shutil.rmtree, units, True)
        server = CorvaneServer(config=None)
        self.addCleanup(server.close)
        done = server.run(["/install", "/silent"], env={"CORVANE_UNIT_DIR": units})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.path = os.path.join(units, "CorvaneService.service")
        with open(self.path) as unit:
            self.lines = service_lines(unit.read())

    def test_every_line_is_applied_by_the_sandbox_or_said_why_not(self):
        for line in self.lines:
            with self.subTest(line=line):
                self.assertTrue(line in APPLIED_LINES or line.split("=")[0] in NOT_APPLIED, line)
        for line in APPLIED_LINES:
            self.assertIn(line, self.lines)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_accepts_the_unit_and_rates_it_at_most_4_5(self):
        verify = subprocess.run(["systemd-analyze", "verify", "--man=no", self.path],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual((verify.returncode, verify.stderr), (0, ""))
        rating = subprocess.run(["systemd-analyze", "security", "--offline=yes", self.path],
                                capture_output=True, text=True, timeout=120)
        match = re.search(r"Overall exposure level for CorvaneService\.service: (\d+\.\d+)",
                          rating.stdout + rating.stderr)
        self.assertTrue(match, rating.stdout + rating.stderr)
        self.assertLessEqual(float(match.group(1)), MAX_EXPOSURE, rating.stdout)


def process_status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


@unittest.skipIf(sandbox_problem(), sandbox_problem() or "")
@unittest.skipUnless(can_manage_accounts(), "making throwaway accounts needs root and useradd")
class UnitSandboxTest(AccountCase):
    def setUp(self):
        # Outside /tmp, which the sandbox replaces with a private one.
        self.parent = self.directory(parent="/var/lib")
        self.home = self.directory(parent=self.parent)
        self.put(os.path.join(self.home, "secret"), "root only", mode=0o600)

    def sandboxed(self, server_options, etc_files=None):
        launcher = unit_sandbox_launcher(self.directory(parent=self.parent), etc_files)
        # The leak checker stops the process's threads with ptrace, which the call filter
        # refuses; leaks are checked by every other test.
        env = {"ASAN_OPTIONS": "detect_leaks=0"}
        server = CorvaneServer(launcher=launcher, parent=self.parent, extra_env=env,
                               **server_options)
        return server

    def assert_sandboxed(self, server):
        status = process_status(server.process.pid)
        self.assertEqual(int(status["CapBnd"], 16), SANDBOX_CAPABILITIES)
        self.assertEqual(int(status["CapEff"], 16), SANDBOX_CAPABILITIES)
        self.assertEqual(status["NoNewPrivs"], "1")
        self.assertEqual(status["Seccomp"], "2")
        for namespace in ("mnt", "uts", "ipc"):
            self.assertNotEqual(os.readlink("/proc/%d/ns/%s" % (server.process.pid, namespace)),
                                os.readlink("/proc/self/ns/" + namespace))

    def assert_serves(self, server, user, password, account):
        """A login, protected and plain transfers, a listing and the kernel's refusals."""
        url = "ftp://%s:%s@127.0.0.1:%d/" % (user, password.replace("#", "%23"), server.ftp_port)
        subprocess.run(["curl", "-sS", "--max-time", "30", "--ssl-reqd", "--insecure", "-T", "-",
                        url + "tls.bin"], input=b"t" * 200000, check=True, timeout=60)
        uploaded = os.path.join(self.home, "tls.bin")
        self.assertEqual(owner(uploaded), (account.uid, account.gid))
        # UMask=0027: what the service creates is not for others.
        self.assertEqual(os.stat(uploaded).st_mode & 0o777, 0o640)
        ftp = self.client(server, user, password)
        got = io.BytesIO()
        ftp.retrbinary("RETR tls.bin", got.write)
        self.assertEqual(got.getvalue(), b"t" * 200000)
        self.assertIn("tls.bin", ftp.nlst())
        self.assert_refused(lambda: ftp.retrbinary("RETR secret", io.BytesIO().write),
                            '550 Cannot open file "%s/secret". Permission denied' % self.home)

    def test_machine_account_session_in_the_sandbox(self):
        account = self.account(self.home, password="Sandbox#1")
        account.owns(self.home)
        server = self.sandboxed({"config": None},
                                {"pam.d/corvane": PAM_SERVICE_FILE, "ftpusers": "root\n"})
        server.write_file("gc.xml", gc_xml(server.ftp_port, server.management_port,
                                           authoption="win"))
        self.start(server)
        self.assert_sandboxed(server)
        self.assert_serves(server, account.name, "Sandbox#1", account)
        self.assertEqual(login_code(server.ftp_port, account.name, "sandbox#1"), 530)
        self.assertEqual(login_code(server.ftp_port, "root", "any"), 530)

    def test_users_file_session_in_the_sandbox(self):
        runas = self.account("/nonexistent")
        runas.owns(self.home)
        users = [User("bob", hash_with_tool("Bob#1"), self.home)]
        implicit = free_port()
        server = self.start(self.sandboxed(
            {"users": users, "settings": {"runas": runas.name, "implicitport": implicit}}))
        self.assert_sandboxed(server)
        self.assert_serves(server, "bob", "Bob#1", runas)
        # Implicit FTPS, and the certificate read again on SIGHUP (the unit's ExecReload).
        url = "ftps://bob:Bob%%231@127.0.0.1:%d/tls.bin" % implicit

        def download():
            got = subprocess.run(["curl", "-sS", "--max-time", "30", "--insecure", url],
                                 capture_output=True, check=True, timeout=60)
            self.assertEqual(got.stdout, b"t" * 200000)
        download()
        server.signal(signal.SIGHUP)
        server.wait_for_log("TLS certificate reloaded from ")
        download()


if __name__ == "__main__":
    unittest.main()
