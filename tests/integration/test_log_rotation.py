"""Log rotation with the packaged logrotate rule against the real server: main.log and the
transfer log are rotated by `logrotate -f` while the server runs, and the server goes on writing
to fresh files without a signal or a restart."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

from ftp_harness import CorvaneServer, User, gc_xml, strip_stamp
from test_login import expect_clean_stop

WAIT = 20
PACKAGED_DIRECTORY = "/var/log/corvane"


def packaged_rule():
    source = os.environ.get("CORVANE_SOURCE_DIR",
                            os.path.join(os.path.dirname(__file__), "..", ".."))
    with open(os.path.join(source, "debian", "corvane.logrotate")) as rule:
        return rule.read()


@unittest.skipUnless(shutil.which("logrotate"), "logrotate is not installed")
class LogRotationTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-rotate-")
        self.addCleanup(shutil.rmtree, self.home, True)
        with open(os.path.join(self.home, "hello.txt"), "wb") as out:
            out.write(b"Hello\n")
        self.server = CorvaneServer(users=[User("alice", "pw", self.home)])
        self.addCleanup(self.server.close)
        self.logs = self.server.file("logs")
        self.server.write_file("gc.xml", self.server_config())
        self.server.start()
        expect_clean_stop(self, self.server)
        self.pid = self.server.process.pid

        self.state = os.path.join(self.server.program_dir, "logrotate.state")
        self.rule = os.path.join(self.server.program_dir, "logrotate.conf")
        rule = packaged_rule()
        self.assertIn(PACKAGED_DIRECTORY + "/main.log", rule)
        with open(self.rule, "w") as out:
            out.write(rule.replace(PACKAGED_DIRECTORY, self.logs))

    def server_config(self):
        return gc_xml(self.server.ftp_port, self.server.management_port, logdir=self.logs,
                      settings={"xferlog": os.path.join(self.logs, "xferlog")})

    def download(self):
        subprocess.run(["curl", "-sS", "--max-time", str(WAIT),
                        "ftp://alice:pw@127.0.0.1:%d/hello.txt" % self.server.ftp_port],
                       check=True, timeout=WAIT + 5, stdout=subprocess.DEVNULL)

    def rotate(self):
        run = subprocess.run(["logrotate", "-f", "-s", self.state, self.rule],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)

    def read(self, name):
        path = os.path.join(self.logs, name)
        opener = gzip.open if name.endswith(".gz") else open
        with opener(path, "rb") as log:
            return log.read()

    def test_the_server_writes_fresh_files_after_each_rotation(self):
        self.download()
        first_main = self.read("main.log")
        first_transfers = self.read("xferlog")
        self.assertEqual(first_transfers.count(b"\n"), 1)

        self.rotate()
        self.assertEqual(self.read("main.log.1"), first_main)
        self.assertEqual(self.read("xferlog.1"), first_transfers)
        self.download()
        self.download()
        self.assertEqual([strip_stamp(line) for line in self.read("main.log").splitlines()],
                         [" Loging in....", " Loging in...."])
        self.assertEqual(self.read("xferlog").count(b"\n"), 2)

        # The second rotation compresses the first (one rotation late, so that a line being
        # written as the file was renamed is not lost).
        self.rotate()
        self.assertEqual(self.read("main.log.2.gz"), first_main)
        self.assertEqual(self.read("xferlog.2.gz"), first_transfers)
        self.assertEqual(self.read("xferlog.1").count(b"\n"), 2)
        self.download()
        self.assertEqual(self.read("xferlog").count(b"\n"), 1)
        self.assertEqual(self.server.process.pid, self.pid)
        self.assertTrue(self.server.running())


if __name__ == "__main__":
    unittest.main()
