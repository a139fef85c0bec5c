"""The upload page as a Starlette (ASGI) application: the form at / and the upload at
/upload_mail, with the WSGI page's behaviour, limits and LETTERDOVE_* settings
(examples/wsgi/upload_mail.py).

    PYTHONPATH=python LETTERDOVE_RECIPIENTS=office=office@example.test \\
        LETTERDOVE_FROM=web@example.test LETTERDOVE_FORM_SECRET=$(openssl rand -hex 32) \\
        LETTERDOVE_ORIGIN=http://127.0.0.1:8080 LETTERDOVE_SMTP_PORT=2525 LETTERDOVE_SMTP_TIMEOUT=5 \\
        /usr/bin/python3 -m uvicorn --app-dir examples/frameworks --host 127.0.0.1 \\
        --port 8080 starlette_app:app

The body goes from the ASGI receive channel into a spool file (letterdove.AsgiContext), with
the event loop free to serve other requests meanwhile; the component's calls then run in a
worker thread, never on the loop.
"""

import asyncio
import pathlib
import sys

from starlette.applications import Starlette
from starlette.requests import Request
from starlette.responses import Response
from starlette.routing import Route

import letterdove

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "wsgi"))
import upload_mail as page  # noqa: E402


async def upload_mail(request: Request) -> Response:
    # A body above the page's limit is not taken at all; the component then answers
    # UploadStatus 3 and the page 413.
    ctx = await letterdove.AsgiContext.receive(request.scope, request.receive,
                                               max_bytes=page.MAX_REQUEST_BYTES)
    try:
        status, headers, body = await asyncio.to_thread(page.respond, ctx.environ, None, None,
                                                        ctx)
    finally:
        ctx.environ["wsgi.input"].close()
    return Response(body, status_code=int(status.split()[0]), headers=dict(headers))


app = Starlette(routes=[
    Route("/", upload_mail, methods=["GET", "HEAD", "POST"]),
    Route("/upload_mail", upload_mail, methods=["GET", "HEAD", "POST"]),
])
