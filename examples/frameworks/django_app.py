"""The upload page as a Django application in one file: the form at / and the upload at
/upload_mail, with the WSGI page's behaviour, limits and LETTERDOVE_* settings
(examples/wsgi/upload_mail.py).

    PYTHONPATH=python LETTERDOVE_RECIPIENTS=office=office@example.test \\
        LETTERDOVE_FROM=web@example.test LETTERDOVE_FORM_SECRET=$(openssl rand -hex 32) \\
        LETTERDOVE_ORIGIN=http://127.0.0.1:8080 LETTERDOVE_SMTP_PORT=2525 LETTERDOVE_SMTP_TIMEOUT=5 \\
        /usr/bin/python3 -m gunicorn --chdir examples/frameworks -b 127.0.0.1:8080 \\
        django_app:application

The view never reads request.POST or request.FILES: the component reads the body from the WSGI
input itself. The page makes its own cross-site checks (its form token and the Origin), so
Django's CSRF middleware is not used; ALLOWED_HOSTS comes from DJANGO_ALLOWED_HOSTS
(comma-separated, default 127.0.0.1 and localhost).
"""

import os
import pathlib
import sys

import django
from django.conf import settings
from django.core.wsgi import get_wsgi_application
from django.http import HttpResponse
from django.urls import path

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "wsgi"))
import upload_mail as page  # noqa: E402

settings.configure(
    DEBUG=False,
    ROOT_URLCONF=__name__,
    ALLOWED_HOSTS=os.environ.get("DJANGO_ALLOWED_HOSTS", "127.0.0.1,localhost").split(","),
    MIDDLEWARE=[],
    INSTALLED_APPS=[],
    # The page takes bodies of up to its own limit, read by the component, not by Django.
    DATA_UPLOAD_MAX_MEMORY_SIZE=None,
)
django.setup()


def upload_mail(request):
    # Host as Django checks it: a request for another host is answered 400 here.
    request.get_host()
    status, headers, body = page.respond(request.META)
    response = HttpResponse(body, status=int(status.split()[0]))
    for name, value in headers:
        response[name] = value
    return response


urlpatterns = [path("", upload_mail), path("upload_mail", upload_mail)]
application = get_wsgi_application()
