"""The servers a benchmark measures side by side, each with CPU accounting that counts every
process it forks.

CpuGroup(name)         a control group of its own (cgroup v1 cpuacct, else v2); a server
                       started into it (launcher()) is followed with seconds(), its forked
                       session processes included
fetch_peers(dir)       apt-get download vsftpd and pure-ftpd (and what they need beyond
                       this machine's libraries) and unpack them into dir with dpkg -x; nothing
                       is installed
Corvane(...)           the real CorvaneServer, staged by the integration tests' helpers
Vsftpd(...)            vsftpd from dir: anonymous sessions acting as the account
PureFtpd(...)          pure-ftpd from dir: a PureDB account acting as the account

Every server serves the same directory on 127.0.0.1 and offers explicit TLS with the same
certificate; each acts on files as the same unprivileged account (Corvane through runas, when
its settings name it). Root only (control groups, accounts, the peers' own privilege drops).
"""

import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

import ftp_harness

PEER_PACKAGES = ["vsftpd", "pure-ftpd", "pure-ftpd-common", "libwrap0"]
START_LIMIT = 15  # seconds for a server to listen
# vsftpd draws its passive ports at random and gives up after a few taken ones: a range of its
# own, below the ephemeral ports that thousands of data connections hold meanwhile.
VSFTPD_PASSIVE = (20000, 29999)


class CpuGroup:
    """A control group of its own for one server; removed by close() once its processes are
    gone."""

    def __init__(self, name):
        name = "corvane-bench-%s-%d" % (name, os.getpid())
        v1 = "/sys/fs/cgroup/cpuacct"
        if os.path.isfile(os.path.join(v1, "cpuacct.usage")):
            self.path = os.path.join(v1, name)
            self.usage = lambda: int(self._read("cpuacct.usage")) / 1e9
        else:
            v2 = "/sys/fs/cgroup/unified" if os.path.isdir("/sys/fs/cgroup/unified") \
                else "/sys/fs/cgroup"
            self.path = os.path.join(v2, name)
            self.usage = self._v2_usage
        os.mkdir(self.path)

    def _read(self, name):
        with open(os.path.join(self.path, name)) as source:
            return source.read()

    def _v2_usage(self):
        for line in self._read("cpu.stat").splitlines():
            key, value = line.split()
            if key == "usage_usec":
                return int(value) / 1e6
        raise RuntimeError("no usage_usec in %s/cpu.stat" % self.path)

    def seconds(self):
        """CPU seconds (user and system) of every process that ever ran in the group."""
        return self.usage()

    def launcher(self):
        """A command prefix that moves itself into the group and then runs the command."""
        return ["sh", "-c", 'echo $$ > "$0" && exec "$@"', os.path.join(self.path, "cgroup.procs")]

    def close(self):
        for _ in range(100):
            try:
                os.rmdir(self.path)
                return
            except OSError:
                time.sleep(0.05)  # the last processes are still leaving


def fetch_peers(directory):
    """Downloads the peers' Debian packages and unpacks them into directory/root."""
    os.makedirs(directory, exist_ok=True)
    subprocess.run(["apt-get", "download", *PEER_PACKAGES], cwd=directory, check=True,
                   timeout=600)
    for package in glob.glob(os.path.join(directory, "*.deb")):
        subprocess.run(["dpkg", "-x", package, os.path.join(directory, "root")], check=True,
                       timeout=120)


def _peer_environment(directory):
    root = os.path.join(directory, "root")
    libraries = [os.path.join(root, "lib", "x86_64-linux-gnu"),
                 os.path.join(root, "usr", "lib", "x86_64-linux-gnu")]
    environment = dict(os.environ)
    environment["LD_LIBRARY_PATH"] = ":".join(libraries)
    return environment


def wait_listening(process, port, name):
    """Waits until the process accepts connections on port; raises when it ended or took
    longer than START_LIMIT."""
    deadline = time.monotonic() + START_LIMIT
    while not ftp_harness.port_accepts(port):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("%s did not start" % name)
        time.sleep(0.05)


def stop_process(process):
    """SIGTERM, then SIGKILL after 10 s; waits for the process either way."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


class Server:
    """What the benchmark asks of every server."""

    name = ""
    port = 0
    user = ""
    password = ""
    group = None

    def cpu_seconds(self):
        return self.group.seconds()

    def url(self, path=""):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (self.user, self.password, self.port, path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Corvane(Server):
    """CorvaneServer with an account whose home is data_dir, and the gc.xml settings given
    ({element: text}, written into FTP)."""

    def __init__(self, name, binary, data_dir, user, password, settings=None, work_dir=None):
        os.environ["CORVANE_SERVER"] = binary
        self.name, self.user, self.password = name, user, password
        self.group = CpuGroup(name)
        self.staged = ftp_harness.CorvaneServer(
            users=[ftp_harness.User(user, password, data_dir)], settings=settings,
            launcher=self.group.launcher(), parent=work_dir)
        self.port = self.staged.ftp_port
        self.staged.start(timeout=START_LIMIT)
        self.pid = self.staged.process.pid

    def stop(self):
        self.staged.stop()
        self.group.close()


class Vsftpd(Server):
    """vsftpd serving data_dir to anonymous sessions that act as the account; TLS offered,
    not required."""

    def __init__(self, peers_dir, work_dir, data_dir, account):
        self.name, self.user, self.password = "vsftpd", "anonymous", ""
        binary = os.path.join(peers_dir, "root", "usr", "sbin", "vsftpd")
        empty = tempfile.mkdtemp(prefix="vsftpd-empty-", dir=work_dir)
        os.chmod(empty, 0o755)
        cert, key = ftp_harness.certificate_pair()
        self.port = ftp_harness.free_port()
        config = os.path.join(work_dir, "vsftpd.conf")
        with open(config, "w") as out:
            out.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                "listen_port=%d" % self.port, "background=NO", "anonymous_enable=YES",
                "no_anon_password=YES", "ftp_username=%s" % account, "local_enable=NO",
                "anon_root=%s" % data_dir, "allow_writeable_chroot=YES", "write_enable=YES",
                "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                "anon_other_write_enable=YES", "anon_umask=022", "seccomp_sandbox=NO",
                "secure_chroot_dir=%s" % empty, "xferlog_enable=NO", "connect_from_port_20=NO",
                "pasv_enable=YES", "pasv_min_port=%d" % VSFTPD_PASSIVE[0],
                "pasv_max_port=%d" % VSFTPD_PASSIVE[1], "max_clients=0", "max_per_ip=0", "ssl_enable=YES",
                "rsa_cert_file=%s" % cert, "rsa_private_key_file=%s" % key, "allow_anon_ssl=YES",
                "force_anon_logins_ssl=NO", "force_anon_data_ssl=NO", "ssl_tlsv1=YES",
                "ssl_sslv2=NO", "ssl_sslv3=NO", "require_ssl_reuse=NO", "ssl_ciphers=HIGH", ""]))
        self.group = CpuGroup("vsftpd")
        self.process = subprocess.Popen([*self.group.launcher(), binary, config],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        env=_peer_environment(peers_dir))
        wait_listening(self.process, self.port, self.name)

    def stop(self):
        stop_process(self.process)
        self.group.close()


class PureFtpd(Server):
    """pure-ftpd with one PureDB account (a DES crypt hash, its cheapest check) whose home is
    data_dir and which acts as the account; TLS offered, not required; listings not cut short."""

    def __init__(self, peers_dir, work_dir, data_dir, account_uid, account_gid, user, password):
        import crypt  # noqa: PLC0415  (deprecated; only this peer's password file needs it)

        self.name, self.user, self.password = "pure-ftpd", user, password
        root = os.path.join(peers_dir, "root")
        environment = _peer_environment(peers_dir)
        passwd = os.path.join(work_dir, "pureftpd.passwd")
        database = os.path.join(work_dir, "pureftpd.pdb")
        hashed = crypt.crypt(password, crypt.mksalt(crypt.METHOD_CRYPT))
        with open(passwd, "w") as out:
            out.write("%s:%s:%d:%d::%s/./::::::::::::\n"
                      % (user, hashed, account_uid, account_gid, data_dir))
        subprocess.run([os.path.join(root, "usr", "bin", "pure-pw"), "mkdb", database, "-f",
                        passwd], check=True, env=environment, timeout=60,
                       stdout=subprocess.DEVNULL)
        cert, key = ftp_harness.certificate_pair()
        self.port = ftp_harness.free_port()
        self.group = CpuGroup("pure-ftpd")
        self.process = subprocess.Popen(
            [*self.group.launcher(), os.path.join(root, "usr", "sbin", "pure-ftpd"),
             "-S", "127.0.0.1,%d" % self.port, "-l", "puredb:%s" % database, "-E", "-H",
             "-L", "1000000:5", "-c", "2000", "-C", "2000", "-I", "60",
             "-Y", "1", "-2", "%s,%s" % (cert, key)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=environment)
        wait_listening(self.process, self.port, self.name)

    def stop(self):
        stop_process(self.process)
        self.group.close()


def peers_available(peers_dir):
    root = os.path.join(peers_dir, "root")
    return all(os.path.exists(os.path.join(root, path))
               for path in ("usr/sbin/vsftpd", "usr/sbin/pure-ftpd", "usr/bin/pure-pw"))


def remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)
