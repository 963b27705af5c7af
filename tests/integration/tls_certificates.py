"""Certificates for TLS tests, made with the openssl command as an administrator would make
them: certificate authorities (a root and intermediates), the certificates they sign (servers and
clients, current, expired or revoked), their revocation lists, and what a certificate says.

    ca = TestCa(directory, "Partner CA")
    alice = ca.issue("alice")                   # Issued(cert, key, serial)
    old = ca.issue("carol", days=(-3, -1))      # valid from three days ago until yesterday
    ca.revoke(alice); crl = ca.crl()            # a PEM file of the CA's current list
    intermediate = ca.intermediate("Issuing CA")
    serial_of(path), der_of(path)               # what a PEM certificate file holds
"""

import collections
import datetime
import os
import subprocess

Issued = collections.namedtuple("Issued", "cert key serial")

_CONFIG = """\
[ca]
default_ca = test_ca

[test_ca]
dir = {directory}
database = $dir/index.txt
serial = $dir/serial
crlnumber = $dir/crlnumber
new_certs_dir = $dir/issued
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_crl_days = 2
policy = anything
unique_subject = no
copy_extensions = copy

[anything]
commonName = supplied

[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth, clientAuth
subjectAltName = DNS:localhost, IP:127.0.0.1

[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def _openssl(*args, input=None):
    result = subprocess.run(["openssl", *args], capture_output=True, text=True, input=input,
                            timeout=120)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), result.stderr))
    return result.stdout


def _stamp(days_from_now):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days_from_now)
    return moment.strftime("%Y%m%d%H%M%SZ")


def _new_key(path):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)
    os.chmod(path, 0o600)


def serial_of(path):
    """The serial number of a PEM certificate file, in upper-case hex."""
    return _openssl("x509", "-in", path, "-noout", "-serial").strip().split("=", 1)[1]


def der_of(path):
    """The DER form of the first certificate of a PEM file (what a TLS peer presents)."""
    return subprocess.run(["openssl", "x509", "-in", path, "-outform", "DER"],
                          capture_output=True, check=True, timeout=60).stdout


def self_signed(directory, name, common_name="localhost", serial=1):
    """A self-signed server certificate and key in directory: (cert, key) paths."""
    cert, key = os.path.join(directory, name + ".cer"), os.path.join(directory, name + ".key")
    _new_key(key)
    _openssl("req", "-x509", "-key", key, "-out", cert, "-days", "2", "-subj",
             "/CN=" + common_name, "-set_serial", str(serial))
    return cert, key


class TestCa:
    """A certificate authority in a directory of its own; the root one signs itself."""

    def __init__(self, directory, name, parent=None):
        self.directory = os.path.join(directory, name.replace(" ", "_"))
        os.makedirs(os.path.join(self.directory, "issued"))
        self.config = os.path.join(self.directory, "ca.cnf")
        with open(self.config, "w") as out:
            out.write(_CONFIG.format(directory=self.directory))
        open(os.path.join(self.directory, "index.txt"), "w").close()
        with open(os.path.join(self.directory, "serial"), "w") as out:
            out.write("1000\n")
        with open(os.path.join(self.directory, "crlnumber"), "w") as out:
            out.write("01\n")
        self.cert = os.path.join(self.directory, "ca.pem")
        self.key = os.path.join(self.directory, "ca.key")
        self.parent = parent
        _new_key(self.key)
        if parent is None:
            _openssl("req", "-x509", "-key", self.key, "-out", self.cert, "-days", "3",
                     "-subj", "/CN=" + name, "-config", self.config, "-extensions", "authority")
        else:
            request = os.path.join(self.directory, "ca.csr")
            _openssl("req", "-new", "-key", self.key, "-out", request, "-subj", "/CN=" + name)
            parent._sign(request, self.cert, "authority", (-1, 3))

    def _sign(self, request, cert, extensions, days):
        _openssl("ca", "-batch", "-notext", "-config", self.config, "-extensions", extensions,
                 "-in", request, "-out", cert, "-startdate", _stamp(days[0]),
                 "-enddate", _stamp(days[1]))

    def intermediate(self, name):
        return TestCa(os.path.dirname(self.directory), name, parent=self)

    def issue(self, common_name, days=(-1, 2), name=None):
        """A certificate for common_name, valid over the given days from now."""
        base = os.path.join(self.directory, name or common_name.replace(" ", "_"))
        key, request, cert = base + ".key", base + ".csr", base + ".pem"
        _new_key(key)
        _openssl("req", "-new", "-key", key, "-out", request, "-subj", "/CN=" + common_name)
        self._sign(request, cert, "leaf", days)
        return Issued(cert, key, serial_of(cert))

    def revoke(self, issued):
        _openssl("ca", "-config", self.config, "-revoke", issued.cert)

    def crl(self):
        """The CA's revocation list as it stands, in a PEM file."""
        path = os.path.join(self.directory, "crl.pem")
        _openssl("ca", "-gencrl", "-config", self.config, "-out", path)
        return path

    def chain(self):
        """The CA's certificate and those above it, nearest first (the root last)."""
        return [self.cert] + (self.parent.chain() if self.parent else [])


def concatenate(path, parts):
    """Writes the PEM files into one, in order (a certificate with its chain, a CA bundle)."""
    with open(path, "w") as out:
        for part in parts:
            with open(part) as piece:
                out.write(piece.read())
    return path
