"""The SIZE that MAIL FROM announces (RFC 1870: the message's octets, line ends included,
stuffing dots not) against the message the server received, for 50 generated messages: plain
and quoted-printable texts, HTML, text files sent as they are and files in base64; every fifth
signed with DKIM (RSA and Ed25519), whose fields count too."""

import os
import random


from support.dkim_keys import make_keys
from support.free_port import port_property
from support.scripted_tls_peer import ScriptedTlsPeer

MESSAGES = 50



def recording(cert, key, got):
    def script(c):
        c.send("220 x\r\n")
        c.expect("EHLO", "250-x\r\n250-SIZE 100000000\r\n250 STARTTLS\r\n")
        c.expect("STARTTLS", "220 go ahead\r\n")
        c.starttls(cert, key)
        c.expect("EHLO", "250-x\r\n250 SIZE 100000000\r\n")
        got["mail from"] = c.expect("MAIL", "250 ok\r\n")
        c.expect("RCPT", "250 ok\r\n")
        c.expect("DATA", "354 go ahead\r\n")
        got["data"] = c.data()
        c.send("250 queued\r\n")
    return script


def text(rng, size):
    pieces = ["plain words ", "\u00e9t\u00e9 ", "\r\n", ".dot line\r\n", "x" * 120, " \t",
              "=3D", "\u65e5\u672c "]
    return "".join(rng.choice(pieces) for _ in range(size))


def test_the_announced_size_is_the_size_sent(letterdove, certs, tmp_path):
    rng = random.Random(1870)
    ratios = []
    keys = make_keys(tmp_path)
    for n in range(MESSAGES):
        got = {}
        peer = ScriptedTlsPeer(recording(certs.cert("localhost"), certs.key("localhost"), got))
        ld = letterdove.CreateObject("Zentrovale.Letterdove")
        ld.Port = port_property(peer.port)
        ld.TimeOutSpan = 5
        ld.Security = 1
        ld.TlsCAFile = str(certs.ca)
        ld.ForwardAttachment = 1
        if n % 5 == 1:
            ld.DkimDomain, ld.DkimSelector = "example.test", "rsa,ed"
            ld.DkimKeyFile = "%s,%s" % (keys["rsa"][0], keys["ed"][0])
        if n % 3 == 0:
            ld.HTMLBody = "<p>" + text(rng, rng.randint(0, 200)) + "</p>"
        folder = tmp_path / str(n)
        folder.mkdir()
        for i in range(rng.randint(0, 3)):
            kind = rng.choice(["bin", "txt", "dots.txt"])
            name = "f%d.%s" % (i, kind)
            if kind == "bin":
                data = os.urandom(rng.randint(0, 200000))
            elif kind == "txt":
                data = ("line %d\r\n" % i * rng.randint(1, 3000)).encode()
            else:
                data = b"".join(rng.choice([b".a\r\n", b"..\r\n", b"b\r\n"])
                                for _ in range(rng.randint(1, 2000)))
            (folder / name).write_bytes(data)
            assert ld.AttachFile(name, str(folder)) == 0
        rc = ld.SendMail("127.0.0.1", "r@example.test", "R", "s@example.test", "S\u00e9nder",
                         "Size %d \u00fc" % n, text(rng, rng.randint(0, 3000)), "Sig", "Notice")
        peer.finish()
        assert rc == 0, ld.ServerResponse
        announced = int(got["mail from"].split(b"SIZE=")[1].split()[0])
        # Unstuffed, with the line end before the marker's dot, which the server stores.
        data = got["data"]
        lines = data.split(b"\r\n")
        sent = len(b"\r\n".join(line[1:] if line.startswith(b".") else line
                                for line in lines)) + 2
        ratios.append(announced / sent)
        assert announced == sent, (n, announced, sent)
    print("SIZE / bytes sent over %d messages: min %.5f, max %.5f"
          % (MESSAGES, min(ratios), max(ratios)))
