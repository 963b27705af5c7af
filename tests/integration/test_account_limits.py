"""Per-account limits against the real server: maxsessions, allowfrom (also behind a load
balancer's PROXY protocol header), expires, a bad value of each element refusing that account
alone, and USERSRELOAD giving new logins the new rules while sessions keep theirs."""

import os
import shutil
import socket
import tempfile
import unittest

from ftp_harness import ControlClient, CorvaneServer, User, account_rules, users_xml

REFUSED = "530 Not logged in."
TOO_MANY = "421 Too many sessions for this account."


class ProxiedControl(ControlClient):
    """A control connection from the balancer at 127.0.0.1 for the client it names."""

    def __init__(self, port, client):
        self.timeout = 5
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buffer = b""
        self.sock.sendall(("PROXY TCP4 %s 198.51.100.7 40000 21\r\n" % client).encode())
        self.greeting = self.read_reply()


class AccountLimitsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="corvane-limits-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, users, **settings):
        server = CorvaneServer(users=users, settings=settings)
        self.addCleanup(server.close)
        server.start()
        return server

    def login(self, client, user, password="pw"):
        self.assertEqual(client.command("USER " + user).code, 331)
        return client.command("PASS " + password).line

    def client(self, server, source=None):
        client = server.ftp_client(source=source)
        self.addCleanup(client.close)
        return client

    def test_maxsessions_refuses_the_session_over_the_limit(self):
        server = self.start([User("ann", "pw", self.home, extra=account_rules(maxsessions="2")),
                             User("bob", "pw", self.home)])
        first, second, third = (self.client(server) for _ in range(3))
        self.assertEqual(self.login(first, "ann")[:3], "230")
        self.assertEqual(self.login(second, "ann")[:3], "230")
        self.assertEqual(self.login(third, "ann"), TOO_MANY)
        self.assertTrue(third.closed_by_peer())
        server.wait_for_log('User "ann" has its maxsessions (2) already')
        # Other accounts are not counted with it; a session that ends gives its place back, and
        # a wrong password does not reach the count.
        self.assertEqual(self.login(self.client(server), "bob")[:3], "230")
        self.assertEqual(self.login(self.client(server), "ann", "wrong"), REFUSED)
        self.assertEqual(first.command("QUIT").code, 221)
        self.assertTrue(first.closed_by_peer())
        self.assertEqual(self.login(self.client(server), "ann")[:3], "230")

    def test_allowfrom_admits_only_the_clients_it_names(self):
        rules = account_rules(allowfrom="127.0.0.2, 10.0.0.0/8 2001:db8::/32")
        server = self.start([User("ann", "pw", self.home, extra=rules)],
                            banfailures="2", banwindow="600")
        self.assertEqual(self.login(self.client(server, "127.0.0.2"), "ann")[:3], "230")
        self.assertEqual(self.login(self.client(server, "127.0.0.3"), "ann"), REFUSED)
        server.wait_for_log('User "ann" may not log in from 127.0.0.3 (allowfrom)')
        # Refused exactly like a wrong password: counted by the defence.
        self.assertEqual(self.login(self.client(server, "127.0.0.3"), "ann"), REFUSED)
        server.wait_for_event("Banned 127.0.0.3 for 900 s after 2 refused logins within 600 s")

    def test_allowfrom_judges_the_client_a_balancer_names(self):
        rules = account_rules(allowfrom="192.0.2.0/24")
        server = self.start([User("ann", "pw", self.home, extra=rules)], proxyfrom="127.0.0.1")
        allowed = ProxiedControl(server.ftp_port, "192.0.2.44")
        self.addCleanup(allowed.close)
        self.assertEqual(self.login(allowed, "ann")[:3], "230")
        refused = ProxiedControl(server.ftp_port, "203.0.113.5")
        self.addCleanup(refused.close)
        self.assertEqual(self.login(refused, "ann"), REFUSED)
        server.wait_for_log('User "ann" may not log in from 203.0.113.5 (allowfrom)')

    def test_an_expired_account_cannot_log_in(self):
        server = self.start([User("old", "pw", self.home, extra=account_rules(expires="2000-01-01")),
                             User("new", "pw", self.home, extra=account_rules(expires="2999-12-31"))])
        self.assertEqual(self.login(self.client(server), "old"), REFUSED)
        server.wait_for_log('User "old" expired on 2000-01-01 (expires)')
        self.assertEqual(self.login(self.client(server), "new")[:3], "230")

    def test_a_bad_value_refuses_that_account_alone(self):
        cases = {
            "permissions": (account_rules(permissions="list erase"),
                            'permissions "list erase" holds a word that names no permission'),
            "dir": (account_rules(dirs=[("incoming", "upload")]),
                    'dir path "incoming" is not an absolute path'),
            "dirword": (account_rules(dirs=[("/in", "upload everything")]),
                        'dir permissions "upload everything" hold a word'),
            "folder": (account_rules(folders=[("/shared", "relative/dir", "list")]),
                       'folder source "relative/dir" is not an absolute path'),
            "twofolders": (account_rules(folders=[("/shared", self.home, "list"),
                                                  ("/shared/", "/tmp", "list")]),
                           'folder path "/shared/" is repeated'),
            "quotabytes": (account_rules(quotabytes="-5"),
                           'quotabytes "-5" is not a number from 0 to'),
            "quotafiles": (account_rules(quotafiles="ten"),
                           'quotafiles "ten" is not a number from 0 to'),
            "maxsessions": (account_rules(maxsessions="99999999999"),
                            'maxsessions "99999999999" is not a number from 0 to 2147483647'),
            "allowfrom": (account_rules(allowfrom="10.0.0.0/33"), 'allowfrom "10.0.0.0/33"'),
            "expires": (account_rules(expires="2025-02-30"),
                        'expires "2025-02-30" is not a date YYYY-MM-DD'),
            "anonymous": (account_rules(anonymous="yes"), 'anonymous "yes" is not 0 or 1'),
            "anonymousname": (account_rules(anonymous="1"),
                              'anonymous is 1, but the username is not "anonymous"'),
        }
        users = [User(name, "pw", self.home, extra=extra) for name, (extra, _) in cases.items()]
        users.append(User("good", "pw", self.home, extra=account_rules(maxsessions="3")))
        server = self.start(users)
        server.wait_for_log("Users loaded from xml file")
        messages = server.main_log_messages()
        for name, (_, reason) in cases.items():
            with self.subTest(element=name):
                logged = [m for m in messages if m.startswith('User "%s" is not loaded: ' % name)]
                self.assertEqual(len(logged), 1, messages)
                self.assertIn(reason, logged[0])
                self.assertEqual(self.login(self.client(server), name), REFUSED)
        self.assertEqual(self.login(self.client(server), "good")[:3], "230")

    def test_usersreload_gives_new_logins_the_new_rules_and_sessions_keep_theirs(self):
        os.mkdir(os.path.join(self.home, "in"))
        server = self.start([User("ann", "pw", self.home, extra=account_rules(permissions="all"))])
        session = self.client(server)
        self.assertEqual(self.login(session, "ann")[:3], "230")
        server.write_file("users.xml", users_xml(
            [User("ann", "pw", self.home, extra=account_rules(permissions="list"))]))
        with server.management_client() as management:
            self.assertEqual(management.command("USERSRELOAD " + server.password).code, 200)
        later = self.client(server)
        self.assertEqual(self.login(later, "ann")[:3], "230")
        self.assertEqual(later.command("MKD /made-later").line, "550 Permission denied.")
        self.assertEqual(session.command("MKD /made-before").code, 257)
        self.assertEqual(sorted(os.listdir(self.home)), ["in", "made-before"])


if __name__ == "__main__":
    unittest.main()
