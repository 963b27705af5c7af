"""The Debian package on this machine: install over a hand-made /opt/corvane (refused), install,
serve a PAM login over FTPS with the installed binary, upgrade to a rebuilt package with the
configuration kept, remove and purge, each step checked, and everything it installed undone.

Needs root and a machine without the package; run by scripts/package.sh --test, which names the
directory of the .deb files in CORVANE_PACKAGE_DIR. Where no systemd runs (containers, CI), the
maintainer scripts only enable the unit, and the test starts /opt/corvane/CorvaneServer itself,
as the unit's ExecStart would."""

import glob
import os
import grp
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

WAIT = 30
PACKAGE_DIR = os.environ.get("CORVANE_PACKAGE_DIR", "")
UNIT = "CorvaneService.service"
ENABLED_LINK = "/etc/systemd/system/multi-user.target.wants/" + UNIT
TEST_USER = "corvanetest"
APT = ["apt-get", "-y", "-q", "-o", "Dpkg::Use-Pty=0"]


def run(*command, check=True, env=None, timeout=300):
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive", **(env or {}))
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                            env=environment, stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s%s" % (" ".join(command), result.returncode,
                                                           result.stdout, result.stderr))
    return result


def status(package):
    return run("dpkg-query", "-W", "-f=${Status}", package, check=False).stdout


def installed(package):
    return status(package) == "install ok installed"


def account_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def free_port():
    with socket.socket() as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


def the_deb(name):
    found = glob.glob(os.path.join(PACKAGE_DIR, "%s_*.deb" % name))
    if len(found) != 1:
        raise AssertionError("expected one %s package in %s, found %s" % (name, PACKAGE_DIR, found))
    return found[0]


def read(path, mode="r"):
    with open(path, mode) as stored:
        return stored.read()


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
@unittest.skipUnless(PACKAGE_DIR, "CORVANE_PACKAGE_DIR names no package directory")
class PackageTest(unittest.TestCase):
    def setUp(self):
        for package in ("corvane", "corvane-desktop"):
            if status(package) not in ("", "unknown ok not-installed"):
                self.skipTest("%s is already on this machine (%s); the test leaves it alone"
                              % (package, status(package)))
        for path in ("/opt/corvane", "/etc/corvane", "/var/log/corvane",
                     "/etc/systemd/system/" + UNIT):
            if os.path.lexists(path):
                self.skipTest("%s exists; the test leaves it alone" % path)
        if account_exists(TEST_USER):
            self.skipTest("the account %s exists" % TEST_USER)
        self.server = the_deb("corvane")
        self.desktop = the_deb("corvane-desktop")
        self.account_was_there = account_exists("corvane")
        self.scratch = tempfile.mkdtemp(prefix="corvane-package-")
        self.addCleanup(self.undo)
        self.process = None

    def undo(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=WAIT)
        run(*APT, "purge", "corvane-desktop", "corvane", check=False)
        run("dpkg", "--purge", "corvane-desktop", "corvane", check=False)
        if account_exists(TEST_USER):
            run("userdel", "--remove", TEST_USER, check=False)
        if not self.account_was_there and account_exists("corvane"):
            run("userdel", "corvane", check=False)
            if "corvane" in [g.gr_name for g in grp.getgrall()]:
                run("groupdel", "corvane", check=False)
        shutil.rmtree("/opt/corvane", True)
        shutil.rmtree(self.scratch, True)

    def install(self, *debs):
        return run(*APT, "install", *debs)

    def test_install_serve_upgrade_remove_purge(self):
        self.check_hand_made_installation_is_refused()

        self.install(self.server, self.desktop)
        self.assertTrue(installed("corvane") and installed("corvane-desktop"))
        self.check_installed_files()
        self.check_install_switch_refuses()

        # What an administrator changes must survive the upgrade.
        ftp_port, management_port, implicit_port = free_port(), free_port(), free_port()
        config = read("/etc/corvane/gc.xml")
        edited = config.replace("<port>21</port>", "<port>%d</port>" % ftp_port).replace(
            "<port>1010</port>", "<port>%d</port>" % management_port).replace(
            "<implicitport>990</implicitport>", "<implicitport>%d</implicitport>" % implicit_port)
        self.assertIn("<implicitport>%d</implicitport>" % implicit_port, edited)
        self.assertNotEqual(edited, config)
        with open("/etc/corvane/gc.xml", "w") as out:
            out.write(edited)
        certificate = read("/etc/corvane/default.cer")
        self.serve(ftp_port, implicit_port)

        self.upgrade()
        self.assertEqual(read("/etc/corvane/gc.xml"), edited)
        self.assertEqual(read("/etc/corvane/default.cer"), certificate)
        self.serve(ftp_port, implicit_port)

        run(*APT, "remove", "corvane-desktop", "corvane")
        self.assertEqual(status("corvane"), "deinstall ok config-files")
        self.assertFalse(os.path.lexists("/opt/corvane"))
        self.assertFalse(os.path.exists("/lib/systemd/system/" + UNIT))
        self.assertEqual(read("/etc/corvane/gc.xml"), edited)  # configuration stays
        self.assertTrue(os.path.exists("/etc/corvane/default.key"))
        self.assertTrue(os.path.isdir("/var/log/corvane"))

        # corvane-desktop has no configuration: the removal left nothing of it to purge.
        self.assertIn(status("corvane-desktop"), ("", "unknown ok not-installed"))
        run(*APT, "purge", "corvane")
        self.assertIn(status("corvane"), ("", "unknown ok not-installed"))
        for path in ("/etc/corvane", "/var/log/corvane", "/etc/pam.d/corvane",
                     "/etc/logrotate.d/corvane", ENABLED_LINK, "/opt/corvane/gc.xml"):
            self.assertFalse(os.path.lexists(path), path)
        # Debian keeps system accounts on purge.
        self.assertTrue(account_exists("corvane"))

    def check_hand_made_installation_is_refused(self):
        os.makedirs("/opt/corvane")
        with open("/opt/corvane/users.xml", "w") as out:
            out.write("<users><user><username>kept</username></user></users>")
        result = run("dpkg", "-i", self.server, check=False)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("a Corvane server installed by hand is in the way: /opt/corvane/users.xml",
                      result.stderr)
        self.assertIn("Nothing was changed.", result.stderr)
        self.assertFalse(installed("corvane"))
        self.assertEqual(read("/opt/corvane/users.xml"),
                         "<users><user><username>kept</username></user></users>")
        self.assertEqual(os.listdir("/opt/corvane"), ["users.xml"])
        run("dpkg", "--purge", "corvane")
        shutil.rmtree("/opt/corvane")

    def check_installed_files(self):
        # The generated files are those the build's tool makes from the code.
        generated = os.path.join(self.scratch, "generated")
        os.mkdir(generated)
        tool = os.environ.get("CORVANE_PACKAGE_FILES")
        if tool:
            run(tool, generated)
            self.assertEqual(read("/etc/corvane/gc.xml"), read(os.path.join(generated, "gc.xml")))
            self.assertEqual(read("/lib/systemd/system/" + UNIT),
                             read(os.path.join(generated, UNIT)))
        config = read("/etc/corvane/gc.xml")
        for element in ("<authoption>win</authoption>", "<logdir>/var/log/corvane</logdir>",
                        "<xferlog>/var/log/corvane/xferlog</xferlog>",
                        "<cert>/opt/corvane/default.cer</cert>"):
            self.assertIn(element, config)
        conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", "corvane").stdout
        for path in ("/etc/corvane/gc.xml", "/etc/corvane/users.xml", "/etc/corvane/rules.txt",
                     "/etc/pam.d/corvane", "/etc/logrotate.d/corvane"):
            self.assertIn(path, conffiles)
        for name in ("gc.xml", "users.xml", "rules.txt", "default.cer", "default.key"):
            self.assertEqual(os.readlink("/opt/corvane/" + name), "/etc/corvane/" + name)
        self.assertEqual(os.readlink("/opt/corvane/logs"), "/var/log/corvane")
        self.assertTrue(os.access("/opt/corvane/CorvaneServer", os.X_OK))
        self.assertTrue(os.access("/opt/corvane/CorvaneServerDesktop", os.X_OK))
        for name in ("gc.xml", "users.xml", "default.cer", "default.key"):
            mode = os.stat("/etc/corvane/" + name)
            self.assertEqual((stat.S_IMODE(mode.st_mode), mode.st_uid), (0o600, 0), name)

        # The certificate names this machine.
        subject = run("openssl", "x509", "-noout", "-subject", "-in",
                      "/etc/corvane/default.cer").stdout
        name = run("hostname", "--fqdn", check=False).stdout.strip() or socket.gethostname()
        self.assertIn("CN = " + name, subject)
        run("openssl", "rsa", "-check", "-noout", "-in", "/etc/corvane/default.key")

        account = pwd.getpwnam("corvane")
        self.assertLess(account.pw_uid, 1000)
        self.assertIn(account.pw_shell, ("/usr/sbin/nologin", "/bin/false"))

        logs = os.stat("/var/log/corvane")
        self.assertEqual((stat.S_IMODE(logs.st_mode), logs.st_uid, grp.getgrgid(logs.st_gid).gr_name),
                         (0o2750, 0, "adm"))
        pam = read("/etc/pam.d/corvane")
        self.assertIn("@include common-auth", pam)
        self.assertIn("file=/etc/ftpusers", pam)
        run("logrotate", "--debug", "/etc/logrotate.d/corvane")
        self.assertTrue(os.path.exists("/usr/share/doc/corvane/README.md.gz"))
        for name in ("fail2ban/filter.d/corvane.conf", "fail2ban/jail.d/corvane.conf",
                     "prometheus/prometheus.yml", "prometheus/corvane-alerts.yml"):
            self.assertTrue(os.path.exists("/usr/share/doc/corvane/examples/" + name))
        # certbot's deploy hook, and the unit's reload that it calls.
        self.assertTrue(os.access("/opt/corvane/certbot-deploy-hook", os.X_OK))
        self.assertIn("ExecReload=/bin/kill -HUP $MAINPID", read("/lib/systemd/system/" + UNIT))

        # Enabled for multi-user.target even without a running systemd.
        self.assertEqual(os.path.realpath(ENABLED_LINK),
                         os.path.realpath("/lib/systemd/system/" + UNIT))

    def check_install_switch_refuses(self):
        result = run("/opt/corvane/CorvaneServer", "/install", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn('Service "CorvaneServer" failed to install with error:', result.stderr)
        self.assertIn("/lib/systemd/system/" + UNIT, result.stderr)
        self.assertFalse(os.path.lexists("/etc/systemd/system/" + UNIT))
        result = run("/opt/corvane/CorvaneServer", "/uninstall", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(os.path.exists("/lib/systemd/system/" + UNIT))

    def serve(self, ftp_port, implicit_port):
        """Starts the installed binary as the unit would, logs a machine account in over FTPS,
        moves a file each way (and one down over implicit FTPS) and stops the server."""
        if not account_exists(TEST_USER):
            run("useradd", "--create-home", "--shell", "/bin/sh", TEST_USER)
            subprocess.run(["chpasswd"], input="%s:Test#Pass1\n" % TEST_USER, text=True,
                           check=True, timeout=WAIT)
        home = pwd.getpwnam(TEST_USER).pw_dir
        with open(os.path.join(home, "hello.txt"), "w") as out:
            out.write("Hello from the package test\n")

        log = open(os.path.join(self.scratch, "server.log"), "wb")
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("INVOCATION_ID", "NOTIFY_SOCKET", "JOURNAL_STREAM")}
        self.process = subprocess.Popen(["/opt/corvane/CorvaneServer"], cwd="/",
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        env=environment)
        try:
            deadline = time.monotonic() + WAIT
            while True:
                try:
                    socket.create_connection(("127.0.0.1", ftp_port), timeout=1).close()
                    break
                except OSError:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        raise AssertionError("the installed server did not listen:\n"
                                             + read(log.name))
                    time.sleep(0.1)
            url = "ftp://%s:Test#Pass1@127.0.0.1:%d/" % (TEST_USER, ftp_port)
            url = url.replace("#", "%23")
            curl = ["curl", "-sS", "--ssl-reqd", "-k", "--max-time", str(WAIT)]
            download = run(*curl, url + "hello.txt")
            self.assertEqual(download.stdout, "Hello from the package test\n")
            upload = os.path.join(self.scratch, "upload.txt")
            with open(upload, "w") as out:
                out.write("uploaded\n")
            run(*curl, "-T", upload, url + "uploaded.txt")
            self.assertEqual(read(os.path.join(home, "uploaded.txt")), "uploaded\n")
            refused = run(*curl, url.replace("Test%23Pass1", "wrong") + "hello.txt", check=False)
            self.assertNotEqual(refused.returncode, 0)
            implicit = url.replace("ftp://", "ftps://").replace(":%d/" % ftp_port,
                                                               ":%d/" % implicit_port)
            download = run(*curl, implicit + "hello.txt")
            self.assertEqual(download.stdout, "Hello from the package test\n")
        finally:
            self.process.send_signal(signal.SIGTERM)
            self.assertEqual(self.process.wait(timeout=WAIT), 0, read(log.name))
            self.process = None
            log.close()
        self.assertIn("Corvane Service started", read(log.name))

        records = read("/var/log/corvane/xferlog").splitlines()
        # The download, the upload, then the download over implicit FTPS.
        self.assertRegex(records[-3], r" /hello\.txt b _ o r %s ftp 1 \* c$" % TEST_USER)
        self.assertRegex(records[-2], r" /uploaded\.txt b _ i r %s ftp 1 \* c$" % TEST_USER)
        self.assertRegex(records[-1], r" /hello\.txt b _ o r %s ftp 1 \* c$" % TEST_USER)
        self.assertIn("Initializing FTP server", read("/var/log/corvane/main.log"))
        self.assertIn("FTP Service activated", read("/var/log/corvane/main.log"))

    def repack(self, deb, version, new_version):
        """The package rebuilt with a new version (and a dependency on its sibling's)."""
        tree = os.path.join(self.scratch, os.path.basename(deb) + ".tree")
        run("dpkg-deb", "-R", deb, tree)
        control_path = os.path.join(tree, "DEBIAN", "control")
        control = read(control_path).replace("Version: " + version, "Version: " + new_version)
        control = control.replace("(= %s)" % version, "(= %s)" % new_version)
        with open(control_path, "w") as out:
            out.write(control)
        rebuilt = os.path.join(self.scratch, os.path.basename(deb).replace(version, new_version))
        run("dpkg-deb", "--root-owner-group", "-b", tree, rebuilt)
        return rebuilt

    def upgrade(self):
        """Installs the same packages rebuilt with a higher version."""
        version = run("dpkg-query", "-W", "-f=${Version}", "corvane").stdout
        new_version = version + "+rebuilt1"
        result = run(*APT, "install", self.repack(self.server, version, new_version),
                     self.repack(self.desktop, version, new_version), check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("Configuration file", result.stdout)  # no question about conffiles
        for package in ("corvane", "corvane-desktop"):
            self.assertEqual(run("dpkg-query", "-W", "-f=${Version}", package).stdout, new_version)

if __name__ == "__main__":
    unittest.main()
