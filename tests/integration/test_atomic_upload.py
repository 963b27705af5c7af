"""Atomic uploads (gc.xml atomicupload 1) against the real server: a new upload replaces its
target only when whole; every failure leaves the old file whole and no temporary file; the
temporary file is never listed; APPE and REST+STOR still write in place."""

import ftplib
import io
import os
import shutil
import socket
import struct
import tempfile
import time
import unittest

from ftp_harness import CorvaneServer, HomeFiles, User

OLD = b"the old contents, whole\r\n" * 4000
NEW = os.urandom(3 * 1024 * 1024)


def epsv_port(control):
    return int(control.command("EPSV").line.split("|||")[1].split("|")[0])


class AtomicUploadTest(HomeFiles, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.write("target.bin", OLD)
        self.start_server()

    def start_server(self, **settings):
        self.server = CorvaneServer(users=[User("bob", "pw", self.home)],
                                    settings={"atomicupload": "1", **settings})
        self.addCleanup(self.server.close)
        self.server.start()

    def control(self):
        client = self.server.ftp_client(timeout=10)
        self.addCleanup(client.close)
        self.assertEqual(client.command("USER bob").code, 331)
        self.assertEqual(client.command("PASS pw").code, 230)
        self.assertEqual(client.command("TYPE I").code, 200)
        return client

    def ftp(self):
        return self.server.ftplib_login(self, "bob", "pw")

    def temporaries(self):
        return [name for name in os.listdir(self.home) if name.startswith(".corvane-upload-")]

    def wait_for_temporary(self, present=True):
        deadline = time.monotonic() + 10
        while bool(self.temporaries()) != present:
            self.assertLess(time.monotonic(), deadline, "temporary files: %s" % self.temporaries())
            time.sleep(0.02)

    def start_upload(self, control, name="target.bin"):
        """A STOR whose data connection is open and has sent part of the file."""
        data = socket.create_connection(("127.0.0.1", epsv_port(control)), timeout=10)
        self.assertEqual(control.command("STOR " + name).code, 150)
        data.sendall(NEW[:1024 * 1024])
        # Bytes in the temporary file: the server has taken the data connection.
        deadline = time.monotonic() + 10
        while not [n for n in self.temporaries()
                   if os.path.getsize(os.path.join(self.home, n)) > 0]:
            self.assertLess(time.monotonic(), deadline, "no upload under way")
            time.sleep(0.02)
        return data

    def assert_old_file_whole(self):
        self.wait_for_temporary(present=False)
        self.assertEqual(self.read("target.bin"), OLD)

    def test_a_whole_upload_replaces_the_target_before_226(self):
        ftp = self.ftp()
        self.assertEqual(ftp.storbinary("STOR target.bin", io.BytesIO(NEW)),
                         "226 Closing data connection.")
        self.assertEqual(self.read("target.bin"), NEW)
        self.assertEqual(self.temporaries(), [])
        self.assertEqual(ftp.storbinary("STOR new.bin", io.BytesIO(b"fresh")),
                         "226 Closing data connection.")
        self.assertEqual(self.read("new.bin"), b"fresh")
        reply = ftp.storbinary("STOU", io.BytesIO(b"unique"))
        self.assertEqual(reply, "226 Closing data connection.")
        unique = [n for n in os.listdir(self.home) if n.startswith("Temp")]
        self.assertEqual(len(unique), 1)
        self.assertEqual(self.read(unique[0]), b"unique")
        self.assertEqual(self.temporaries(), [])

    def test_a_reset_data_connection_leaves_the_old_file(self):
        control = self.control()
        data = self.start_upload(control)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        data.close()  # a reset, not an orderly end
        self.assertEqual(control.read_reply().code, 426)
        self.assert_old_file_whole()

    def test_abor_leaves_the_old_file(self):
        control = self.control()
        data = self.start_upload(control)
        self.addCleanup(data.close)
        control.send_line("ABOR")
        codes = {control.read_reply().code, control.read_reply().code}
        self.assertEqual(codes, {426, 226})
        self.assert_old_file_whole()

    def test_a_lost_control_connection_leaves_the_old_file(self):
        control = self.control()
        data = self.start_upload(control)
        control.close()
        data.sendall(NEW[1024 * 1024:])
        data.close()  # the whole file arrives, but nobody is left to hear it succeeded
        self.assert_old_file_whole()

    def test_the_temporary_file_is_never_listed(self):
        control = self.control()
        data = self.start_upload(control)
        self.addCleanup(data.close)
        self.assert_not_listed(self.ftp(), self.temporaries()[0])
        data.close()
        control.close()
        self.assert_old_file_whole()
        # With extensions a client may also name the file or a pattern, or ask its facts.
        self.server.close()
        self.start_server(extensions="1")
        control = self.control()
        data = self.start_upload(control)
        self.addCleanup(data.close)
        listing = self.ftp()
        temporary = self.temporaries()[0]
        self.assert_not_listed(listing, temporary)
        self.assertEqual(listing.nlst(".corvane-upload-*") + listing.nlst(temporary), [])
        long_lines, missing = [], []
        listing.retrlines("LIST " + temporary, long_lines.append)
        listing.retrlines("LIST no-such-file", missing.append)
        self.assertEqual(long_lines, missing)  # as for a name nothing has
        for command in ("MLST ", "SIZE ", "MDTM "):
            with self.assertRaises(ftplib.error_perm):
                listing.sendcmd(command + temporary)

    def assert_not_listed(self, listing, temporary):
        names = listing.nlst()
        long_lines = []
        listing.retrlines("LIST -a", long_lines.append)
        facts = []
        listing.retrlines("MLSD", facts.append)
        stat = listing.sendcmd("STAT -a .")
        mlst = listing.sendcmd("MLST .")
        for text in (names, long_lines, facts, [stat], [mlst]):
            self.assertFalse([line for line in text if temporary in line], text)
        self.assertIn("target.bin", names)
        # The target is in transfer: downloading the old file is refused as for any upload.
        with self.assertRaises(ftplib.error_perm):
            listing.retrbinary("RETR target.bin", lambda block: None)

    def test_a_target_in_transfer_is_refused(self):
        self.write("big.bin", os.urandom(8 * 1024 * 1024))
        control = self.control()
        data = socket.create_connection(("127.0.0.1", epsv_port(control)), timeout=10)
        self.addCleanup(data.close)
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.assertEqual(control.command("RETR big.bin").code, 150)
        ftp = self.ftp()
        with self.assertRaises(ftplib.error_perm) as refused:
            ftp.storbinary("STOR big.bin", io.BytesIO(b"x"))
        self.assertTrue(str(refused.exception).startswith("550 Cannot create file"))
        self.assertEqual(self.temporaries(), [])

    def test_appe_and_rest_stor_write_in_place(self):
        ftp = self.ftp()
        ftp.storbinary("APPE target.bin", io.BytesIO(b"tail"))
        self.assertEqual(self.read("target.bin"), OLD + b"tail")
        ftp.storbinary("STOR target.bin", io.BytesIO(b"XY"), rest=5)
        self.assertEqual(self.read("target.bin"), OLD[:5] + b"XY")
        self.assertEqual(self.temporaries(), [])


if __name__ == "__main__":
    unittest.main()
