# gunicorn's settings for Letterdove's Python page behind nginx (letterdove.conf beside this
# file), as /etc/letterdove/gunicorn.conf.py; started as root (by systemd, for one) with
#   /usr/local/share/letterdove/env/bin/python3 -m gunicorn -c /etc/letterdove/gunicorn.conf.py
# it listens on a socket only nginx reaches and runs the page as www-data. The virtual
# environment holds the pip-installed letterdove package (and sees Debian's python3-gunicorn).
wsgi_app = "upload_mail:application"
chdir = "/usr/local/share/letterdove/examples/wsgi"
bind = "unix:/run/letterdove/gunicorn.sock"
user = "www-data"
group = "www-data"
workers = 2
timeout = 120
raw_env = [
    "LETTERDOVE_RECIPIENTS=office=office@example.org,sales=sales@example.org",
    "LETTERDOVE_FROM=forms@example.org",
    "LETTERDOVE_FROM_NAME=The example.org website",
    "LETTERDOVE_ORIGIN=https://www.example.org",
    "LETTERDOVE_FORM_SECRET=replace-with-the-output-of-openssl-rand-hex-32",
    "LETTERDOVE_SMTP_HOST=127.0.0.1",
    "LETTERDOVE_SMTP_PORT=25",
    "LETTERDOVE_UPLOAD_DIR=/var/lib/letterdove/uploads",
    "LETTERDOVE_DIR=/var/lib/letterdove/component",
    # Public forms: the files taken, judged by their bytes; the largest; the budget of posts
    # (per visitor, for the site); Debian's clamd (clamav-daemon); nginx, which reaches the
    # page over the Unix socket above, is the proxy whose X-Forwarded-For is believed.
    "LETTERDOVE_ALLOWED_TYPES=pdf,png,jpg,jpeg,webp,txt,csv,docx,xlsx",
    "LETTERDOVE_MAX_FILE_BYTES=10485760",
    "LETTERDOVE_RATE_LIMIT=3/300,30/60",
    "LETTERDOVE_VIRUS_SCANNER=unix:/run/clamav/clamd.ctl",
    "LETTERDOVE_TRUSTED_PROXIES=unix",
]
