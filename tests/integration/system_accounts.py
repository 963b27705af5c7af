"""Machine accounts and PAM configurations for tests of identities (root only).

ThrowawayAccount(home, groups=(), password=None)
    A system account with a unique name made with useradd (its own group, the given
    supplementary groups, no login shell), and a password when given (chpasswd). remove()
    deletes it and its group; use it with addCleanup.
ThrowawayGroup()
    A system group with a unique name; remove() deletes it.
can_manage_accounts()    whether this process may make accounts (root, useradd present)
pam_wrapper_library()    (library, pam_matrix module) of pam_wrapper, or None
pam_matrix_environment(directory, entries)
    The environment that makes the server's PAM service "corvane" check names and passwords
    against pam_matrix with the entries [(name, password)], written into directory; nothing
    under /etc is read.
etc_overlay_launcher(directory, files)
    Launcher arguments (see CorvaneServer) that run the server in a mount namespace of its own
    in which /etc shows the files {relative path: text} over the machine's own: a real PAM
    service file and /etc/ftpusers for that process only.
PAM_SERVICE_FILE
    The PAM file the README gives for the service, /etc/pam.d/corvane.
AccountCase
    A TestCase base that makes accounts, groups, directories, files and servers and removes
    them all afterwards; login_code, hash_with_tool and owner are small helpers beside it.
"""

import ftplib
import grp
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile
import unittest

PAM_SERVICE_FILE = """\
# /etc/pam.d/corvane: machine-account logins of CorvaneServer (authoption "win").
# Accounts listed in /etc/ftpusers (root and the system's own) may not log in.
auth     required  pam_listfile.so item=user sense=deny file=/etc/ftpusers onerr=succeed
@include common-auth
@include common-account
"""


def can_manage_accounts():
    return os.geteuid() == 0 and all(shutil.which(tool) for tool in
                                     ("useradd", "userdel", "groupadd", "groupdel", "chpasswd"))


def _unique_name(prefix):
    return prefix + secrets.token_hex(5)


class ThrowawayGroup:
    def __init__(self):
        self.name = _unique_name("cvg")
        subprocess.run(["groupadd", "--system", self.name], check=True, timeout=60)
        self.gid = grp.getgrnam(self.name).gr_gid

    def remove(self):
        subprocess.run(["groupdel", self.name], stderr=subprocess.DEVNULL, timeout=60)


class ThrowawayAccount:
    def __init__(self, home, groups=(), password=None):
        self.name = _unique_name("cvt")
        self.home = home
        command = ["useradd", "--system", "--no-create-home", "--home-dir", home,
                   "--shell", "/usr/sbin/nologin", "--user-group"]
        if groups:
            command += ["--groups", ",".join(groups)]
        subprocess.run(command + [self.name], check=True, timeout=60)
        if password is not None:
            subprocess.run(["chpasswd"], input="%s:%s\n" % (self.name, password), text=True,
                           check=True, timeout=60)
        entry = pwd.getpwnam(self.name)
        self.uid = entry.pw_uid
        self.gid = entry.pw_gid

    def owns(self, path):
        """Makes the account the owner of the path."""
        os.chown(path, self.uid, self.gid)

    def remove(self):
        subprocess.run(["userdel", self.name], stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["groupdel", self.name], stderr=subprocess.DEVNULL, timeout=60)


def pam_wrapper_library():
    for directory in ("/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64",
                      "/usr/lib"):
        library = os.path.join(directory, "libpam_wrapper.so")
        matrix = os.path.join(directory, "pam_wrapper", "pam_matrix.so")
        if os.path.exists(library) and os.path.exists(matrix):
            return library, matrix
    return None


def pam_matrix_environment(directory, entries):
    library, matrix = pam_wrapper_library()
    services = os.path.join(directory, "services")
    os.makedirs(services, exist_ok=True)
    passdb = os.path.join(directory, "passdb")
    with open(passdb, "w") as out:
        out.writelines("%s:%s:corvane\n" % entry for entry in entries)
    empty = os.path.join(directory, "empty")
    with open(empty, "w"):
        pass
    for service, database in (("corvane", passdb), ("other", empty)):
        with open(os.path.join(services, service), "w") as out:
            for kind in ("auth", "account"):
                out.write("%s required %s passdb=%s\n" % (kind, matrix, database))
    asan = os.environ.get("ASAN_OPTIONS")
    return {
        "LD_PRELOAD": library,
        "PAM_WRAPPER": "1",
        # Deep binding breaks the sanitizer runtime; this version of the wrapper reads the
        # second name.
        "PAM_WRAPPER_DISABLE_DEEPBIND": "1",
        "UID_WRAPPER_DISABLE_DEEPBIND": "1",
        "PAM_WRAPPER_SERVICE_DIR": services,
        # The sanitizer runtime would refuse to start behind another preloaded library.
        "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0",
    }


def overlay_available():
    if not shutil.which("unshare"):
        return False
    try:
        with open("/proc/filesystems") as kinds:
            return any(line.split()[-1] == "overlay" for line in kinds if line.strip())
    except OSError:
        return False


def write_etc_layer(directory, files):
    """The upper layer of an /etc overlay holding the files; returns (upper, work)."""
    upper = os.path.join(directory, "etc-upper")
    work = os.path.join(directory, "etc-work")
    os.makedirs(work, exist_ok=True)
    for relative, text in files.items():
        path = os.path.join(upper, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
        os.chmod(path, 0o644)
    os.makedirs(upper, exist_ok=True)
    return upper, work


def etc_overlay_script(directory, files):
    upper, work = write_etc_layer(directory, files)
    return "mount -t overlay overlay -o lowerdir=/etc,upperdir=%s,workdir=%s /etc\n" % (upper,
                                                                                       work)


def etc_overlay_launcher(directory, files):
    script = "set -e\n" + etc_overlay_script(directory, files) + 'exec "$@"\n'
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "etc-overlay"]


def login_code(port, user, password):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=10)
    try:
        return int(ftp.login(user, password)[:3])
    except ftplib.error_perm as refused:
        return int(str(refused)[:3])
    finally:
        ftp.close()


def hash_with_tool(password):
    """A hash printed by the real binary's /hash."""
    done = subprocess.run([os.environ["CORVANE_SERVER"], "/hash"], input=password + "\n",
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout.strip()


def owner(path):
    status = os.stat(path)
    return status.st_uid, status.st_gid


class AccountCase(unittest.TestCase):
    """Makes throwaway accounts, homes and files, and removes them all afterwards."""

    def directory(self, mode=0o755, parent=None):
        path = tempfile.mkdtemp(prefix="corvane-id-", dir=parent)
        os.chmod(path, mode)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def account(self, home, groups=(), password=None):
        account = ThrowawayAccount(home, groups=groups, password=password)
        self.addCleanup(account.remove)
        return account

    def group(self):
        group = ThrowawayGroup()
        self.addCleanup(group.remove)
        return group

    @staticmethod
    def put(path, data, uid=0, gid=0, mode=0o644):
        if isinstance(data, str):
            data = data.encode()
        with open(path, "wb") as out:
            out.write(data)
        os.chown(path, uid, gid)
        os.chmod(path, mode)

    def start(self, server):
        self.addCleanup(server.close)
        server.start()
        return server

    def client(self, server, user, password):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", server.ftp_port, timeout=10)
        self.addCleanup(ftp.close)
        ftp.login(user, password)
        return ftp

    def assert_refused(self, operation, text):
        with self.assertRaises(ftplib.error_perm) as caught:
            operation()
        self.assertEqual(str(caught.exception), text)
