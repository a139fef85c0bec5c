"""curl posts a form with a 5 MiB file to the C++ CGI page under lighttpd; the page saves the
file and mails it to the mail store; the stored attachment must equal the file."""

import random
import re
import subprocess


def _shown(page, element_id):
    found = re.search(rf'id="{element_id}">([^<]*)<', page)
    return found.group(1) if found else None


def test_cgi_page_saves_and_mails_a_5_mib_upload(cgi_server, mail_store, tmp_path):
    content = random.Random(5).randbytes(5 * 1024 * 1024)
    upload = tmp_path / "payload.bin"
    upload.write_bytes(content)
    subject = "CGI upload of payload.bin"
    answer = subprocess.run(
        ["curl", "-sS", "--max-time", "120",
         "-F", "to=someone@example.test", "-F", "from=page@example.test",
         "-F", "cc=copy@example.test", "-F", "priority=1", "-F", f"subject={subject}",
         "-F", "message=The file is attached.", "-F", f"upload=@{upload}",
         cgi_server.url("upload_mail")],
        capture_output=True, timeout=180)
    page = answer.stdout.decode("utf-8", "replace")
    assert answer.returncode == 0, answer.stderr.decode() + cgi_server.error_log()

    assert (_shown(page, "attach-result"), _shown(page, "send-result")) == ("0", "0"), \
        page + cgi_server.error_log()
    assert _shown(page, "file-size") == str(len(content)), page
    assert _shown(page, "attachments") == "payload.bin", page
    assert _shown(page, "server-response").startswith("2"), page
    assert (cgi_server.uploads / "payload.bin").read_bytes() == content

    mail = mail_store.wait_for(lambda mail: mail.subject == subject)
    assert mail is not None, "the mail store received no such message"
    assert mail.rcpt_tos == ["someone@example.test", "copy@example.test"]
    assert mail.message["Cc"] == "copy@example.test"
    assert mail.message["X-Priority"].strip() == "1"
    attachments = [part for part in mail.message.walk() if part.get_filename()]
    assert [part.get_filename() for part in attachments] == ["payload.bin"]
    assert attachments[0].get_payload(decode=True) == content
