"""Certificates for the TLS tests, made with the openssl command in a folder of their own:

- an authority (ca.pem) and, signed by it,
  - localhost.pem: for localhost, 127.0.0.1 and ::1;
  - other_name.pem: for other-name.letterdove.test only;
  - expired.pem: for localhost and 127.0.0.1, valid only in the past;
- self_signed.pem: for localhost and 127.0.0.1, signed by its own key.
Each leaf's key lies beside it as NAME.key. Nothing is trusted system-wide: a client trusts the
authority only when given ca.pem.
"""

import shutil
import subprocess
from pathlib import Path

LEAVES = {
    "localhost": "DNS:localhost,IP:127.0.0.1,IP:::1",
    "other_name": "DNS:other-name.letterdove.test",
    "expired": "DNS:localhost,IP:127.0.0.1,IP:::1",
}

# Leaves with the subject CN=localhost whose names differ: none at all, an IP address only, and
# an RSA key (for the suites that need one).
LOCALHOST_LEAVES = {
    "cn_only": (["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"], None),
    "ip_only": (["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"], "IP:127.0.0.1"),
    "rsa": (["-newkey", "rsa:2048"], "DNS:localhost,IP:127.0.0.1,IP:::1"),
}

CA_CONFIG = """
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = {folder}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[ anything ]
commonName = supplied
"""


def openssl_missing():
    """Why certificates cannot be made here, or None."""
    return None if shutil.which("openssl") else "the openssl command is missing"


def _openssl(*arguments, cwd):
    done = subprocess.run(["openssl", *arguments], cwd=cwd, capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (arguments[0], done.stderr))


class TestCertificates:
    """The certificates above in `folder`, made when constructed."""

    __test__ = False  # not a test class, whatever pytest's name rules say

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self._make()

    def cert(self, name):
        return self.folder / (name + ".pem")

    def key(self, name):
        return self.folder / (name + ".key")

    @property
    def ca(self):
        return self.folder / "ca.pem"

    def _make(self):
        cwd = self.folder
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
                 "-subj", "/CN=Letterdove Test Authority",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)
        (cwd / "issued").mkdir(exist_ok=True)
        (cwd / "index.txt").write_text("")
        (cwd / "serial").write_text("1000\n")
        (cwd / "ca.cnf").write_text(CA_CONFIG.format(folder=cwd))
        leaves = {name: (["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"],
                         names.split(",")[0].split(":")[1], names)
                  for name, names in LEAVES.items()}
        leaves.update({name: (key, "localhost", names)
                       for name, (key, names) in LOCALHOST_LEAVES.items()})
        for name, (key, common_name, names) in leaves.items():
            alt_names = ["-addext", "subjectAltName=" + names] if names else []
            _openssl("req", *key, "-nodes",
                     "-keyout", name + ".key", "-out", name + ".csr",
                     "-subj", "/CN=" + common_name, *alt_names,
                     "-addext", "extendedKeyUsage=serverAuth", cwd=cwd)
            dates = (["-startdate", "200101000000Z", "-enddate", "200201000000Z"]
                     if name == "expired" else ["-days", "30"])
            _openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
                     "-in", name + ".csr", "-out", name + ".pem", "-notext", *dates, cwd=cwd)
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", "self_signed.key", "-out", "self_signed.pem", "-days", "30",
                 "-subj", "/CN=localhost",
                 "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", cwd=cwd)
