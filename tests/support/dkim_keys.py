"""DKIM test keys and where verifiers find them: RSA and Ed25519 private keys made with the
openssl command (as the README shows), their key records (RFC 6376 section 3.6.1; RFC 8463 for
Ed25519), a private authoritative DNS server (NSD) on a loopback port that publishes them, and
the three verifiers: dkimpy asking that server through dnspython, `opendkim -t` reading the
same records from a TestPublicKeys file, and rspamd's dkim module asking the server itself."""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from support.child_process import stop_child
from support.free_port import free_port

DOMAIN = "example.test"
NSD = "/usr/sbin/nsd"
OPENDKIM = "/usr/sbin/opendkim"


def dkim_missing():
    """Why the DKIM verifiers cannot run here, or None."""
    try:
        import dkim  # noqa: F401
        import dns.resolver  # noqa: F401
    except ImportError:
        return "dkimpy or dnspython is not installed (python3-dkim, python3-dnspython)"
    for program, package in ((NSD, "nsd"), (OPENDKIM, "opendkim"), ("openssl", "openssl")):
        if shutil.which(program) is None:
            return "%s is not installed (%s)" % (program, package)
    return None


def make_keys(folder):
    """{selector: (private key path, key record)} for "rsa" (2048 bits) and "ed" (Ed25519)."""
    keys = {}
    rsa = folder / "rsa.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                    "-out", str(rsa)], check=True, capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", str(rsa), "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    keys["rsa"] = (rsa, "v=DKIM1; k=rsa; p=" + base64.b64encode(der).decode())
    ed = folder / "ed.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(ed)], check=True,
                   capture_output=True)
    der = subprocess.run(["openssl", "pkey", "-in", str(ed), "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    # The last 32 bytes of the SubjectPublicKeyInfo are the raw public key RFC 8463 publishes.
    keys["ed"] = (ed, "v=DKIM1; k=ed25519; p=" + base64.b64encode(der[-32:]).decode())
    return keys


def txt_strings(record):
    """A TXT record's text as quoted strings of at most 255 bytes each."""
    return " ".join('"%s"' % record[i:i + 255] for i in range(0, len(record), 255))


class DnsZone:
    """NSD serving DOMAIN with one TXT record per selector, on 127.0.0.1:port (UDP and TCP)."""

    def __init__(self, records):
        self.records = records  # {selector: key record}
        self.folder = None
        self.port = None
        self._process = None

    def start(self):
        self.folder = Path(tempfile.mkdtemp(prefix="letterdove-nsd-"))
        self.folder.chmod(0o755)
        self.port = free_port()
        zone = ["$ORIGIN %s." % DOMAIN, "$TTL 300",
                "@ IN SOA ns hostmaster 1 3600 900 604800 300", "@ IN NS ns", "ns IN A 127.0.0.1"]
        zone += ["%s._domainkey IN TXT ( %s )" % (selector, txt_strings(record))
                 for selector, record in self.records.items()]
        (self.folder / "zone").write_text("\n".join(zone) + "\n")
        (self.folder / "nsd.conf").write_text("\n".join([
            "server:",
            "  ip-address: 127.0.0.1@%d" % self.port,
            "  do-ip6: no",
            '  username: ""',
            '  chroot: ""',
            '  database: ""',
            "  zonesdir: %s" % self.folder,
            "  zonelistfile: %s/zone.list" % self.folder,
            "  xfrdfile: %s/xfrd.state" % self.folder,
            "  pidfile: %s/nsd.pid" % self.folder,
            "  logfile: %s/nsd.log" % self.folder,
            "  server-count: 1",
            "remote-control:",
            "  control-enable: no",
            "zone:",
            "  name: %s" % DOMAIN,
            "  zonefile: %s/zone" % self.folder,
        ]) + "\n")
        self._process = subprocess.Popen([NSD, "-d", "-c", str(self.folder / "nsd.conf")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self._process.poll() is None:
            try:
                if self.lookup("rsa._domainkey.%s." % DOMAIN if "rsa" in self.records
                               else next(iter(self.records)) + "._domainkey.%s." % DOMAIN):
                    return self
            except Exception:  # noqa: BLE001 - not answering yet
                time.sleep(0.1)
        log = self.folder / "nsd.log"
        why = log.read_text(errors="replace")[-2000:] if log.exists() else ""
        self.stop()
        raise RuntimeError("nsd did not start: " + why)

    def stop(self):
        if self._process is not None:
            stop_child(self._process)
            self._process = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def lookup(self, name):
        """The TXT record at `name` as the server answers it (strings joined), as bytes."""
        import dns.resolver
        resolver = dns.resolver.Resolver(configure=False)
        resolver.nameservers = ["127.0.0.1"]
        resolver.port = self.port
        resolver.lifetime = 5
        answer = resolver.resolve(name.rstrip(".") + ".", "TXT")
        return b"".join(b"".join(r.strings) for r in answer)

    def dnsfunc(self, name, timeout=5):
        """A dnsfunc for dkimpy: the TXT record of `name` from this server."""
        name = name.decode() if isinstance(name, bytes) else name
        return self.lookup(name)


def dkimpy_results(raw, zone):
    """[True or False per DKIM-Signature field, in order] as dkimpy verifies them."""
    import dkim
    count = len(re.findall(rb"^DKIM-Signature:", raw, re.M | re.I))
    verifier = dkim.DKIM(raw)
    results = []
    for i in range(count):
        try:
            results.append(bool(verifier.verify(idx=i, dnsfunc=zone.dnsfunc)))
        except dkim.ValidationError:  # a body hash mismatch is raised, not answered
            results.append(False)
    return results


def opendkim_results(raw, records, folder):
    """[the text opendkim -t reports per signature] ("pass" when it verified)."""
    keys = folder / "test-keys"
    keys.write_text("".join("%s._domainkey.%s %s\n" % (selector, DOMAIN, record)
                            for selector, record in records.items()))
    config = folder / "opendkim.conf"
    config.write_text("Mode v\nTestPublicKeys %s\nSyslog no\nLogResults yes\nAlwaysAddARHeader yes\n"
                      "AuthservID test\nUserID %s\n" % (keys, os.getuid()))
    message = folder / "message.eml"
    message.write_bytes(raw)
    done = subprocess.run([OPENDKIM, "-x", str(config), "-t", str(message)], capture_output=True,
                          timeout=60)
    return done.returncode, (done.stdout + done.stderr).decode(errors="replace")
