#!/usr/bin/python3
"""Peer client for run.py: sends COUNT messages with one attachment through smtplib and
email.mime, each on a new connection, one after another, and prints the seconds the sends took.

    /usr/bin/python3 python_client.py PORT COUNT ATTACHMENT_PATH
    /usr/bin/python3 python_client.py --compose ATTACHMENT_PATH OUTPUT.eml
"""

import os
import smtplib
import sys
import time
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.utils import formatdate, make_msgid


def compose(attachment, index=0):
    message = MIMEMultipart("mixed")
    message["From"] = '"Sender" <sender@letterdove.test>'
    message["To"] = '"Rcpt" <rcpt@letterdove.test>'
    message["Subject"] = "Benchmark %d" % index
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="letterdove.test")
    message.attach(MIMEText("A benchmark message with one attachment.\r\n\r\n\r\nLetterdove\r\n"))
    with open(attachment, "rb") as f:
        part = MIMEApplication(f.read())
    part.add_header("Content-Disposition", "attachment", filename=os.path.basename(attachment))
    message.attach(part)
    return message


def main(argv):
    if argv[1] == "--compose":
        message = compose(argv[2])
        with open(argv[3], "wb") as out:
            out.write(message.as_bytes(policy=message.policy.clone(linesep="\r\n")))
        return 0
    port, count, attachment = int(argv[1]), int(argv[2]), argv[3]
    start = time.perf_counter()
    for index in range(count):
        with smtplib.SMTP("127.0.0.1", port) as client:
            client.send_message(compose(attachment, index))
    print("seconds=%.6f sent=%d failed=0" % (time.perf_counter() - start, count))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
