"""The upload page as a Flask application: the form at / and the upload at /upload_mail, with
the WSGI page's behaviour, limits and LETTERDOVE_* settings (examples/wsgi/upload_mail.py).

    PYTHONPATH=python LETTERDOVE_RECIPIENTS=office=office@example.test \\
        LETTERDOVE_FROM=web@example.test LETTERDOVE_FORM_SECRET=$(openssl rand -hex 32) \\
        LETTERDOVE_ORIGIN=http://127.0.0.1:8080 LETTERDOVE_SMTP_PORT=2525 LETTERDOVE_SMTP_TIMEOUT=5 \\
        /usr/bin/python3 -m gunicorn --chdir examples/frameworks -b 127.0.0.1:8080 flask_app:app

Flask leaves the body unread (the view never touches request.form or request.files), so the
component reads it from the WSGI input itself, without a copy in memory.
"""

import pathlib
import sys

import flask

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "wsgi"))
import upload_mail as page  # noqa: E402

app = flask.Flask(__name__)


@app.route("/", methods=["GET", "HEAD", "POST"])
@app.route("/upload_mail", methods=["GET", "HEAD", "POST"])
def upload_mail():
    status, headers, body = page.respond(flask.request.environ)
    return flask.Response(body, status=int(status.split()[0]), headers=headers)
