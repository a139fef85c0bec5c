"""Pages that show the messages scripts/mail_store.py keeps in its folder (NNNNNN.eml beside
NNNNNN.json): the headers, the text (an HTML alternative rendered in a sandboxed frame) and
the attachments (by name and size) of each."""

import email
import email.policy
import html
import pathlib


def _messages(store):
    """(folder name, parsed message) for every stored message, oldest first."""
    # The store writes the .json last: a message with one is complete.
    for path in sorted(pathlib.Path(store).glob("*.json")):
        yield path.stem, stored_message(store, path.stem)


def find_message(store, header, value):
    for name, message in _messages(store):
        if message.get(header, "").strip() == value:
            return name, message
    return None, None


def _escaped(text):
    return html.escape(str(text), quote=True)


def message_section(message):
    """The headers, the text and the attachments of a message, as parts of a page."""
    headers = "".join(f"<tr><th>{_escaped(key)}</th><td>{_escaped(value)}</td></tr>\n"
                      for key, value in message.items())
    texts, attachments = [], []
    for part in message.walk():
        if part.is_multipart():
            continue
        if part.get_filename() is not None or part.get_content_disposition() == "attachment":
            size = len(part.get_payload(decode=True) or b"")
            attachments.append(f'<tr class="attachment"><td class="name">'
                               f"{_escaped(part.get_filename() or '')}</td>"
                               f'<td class="size">{size}</td></tr>\n')
        elif part.get_content_type() == "text/html":
            # Shown as a mail reader shows it, in a frame that may run no script, submit no
            # form and reach nothing of this page: the HTML is the visitor's to shape.
            texts.append('<iframe class="html-part" sandbox title="the HTML alternative" '
                         f'srcdoc="{_escaped(part.get_content())}"></iframe>\n')
        elif part.get_content_maintype() == "text":
            texts.append(f"<pre>{_escaped(part.get_content())}</pre>\n")
    return (f'<h2>Headers</h2>\n<table id="message-headers">\n{headers}</table>\n'
            f'<h2>Text</h2>\n<div id="message-text">\n{"".join(texts)}</div>\n'
            '<h2>Attachments</h2>\n<table id="message-attachments">\n'
            f'<tr><th>name</th><th>size in bytes</th></tr>\n{"".join(attachments)}</table>\n')


def message_page(name, message, style=""):
    return ('<!doctype html>\n<meta charset="utf-8">\n'
            f"<title>Received message {_escaped(name)}</title>\n<style>\n{style}</style>\n"
            f"<h1>Received message {_escaped(name)}</h1>\n{message_section(message)}"
            '<p><a href="/messages">All received messages</a> · '
            '<a href="/">Another upload</a></p>\n')


def index_page(store, style=""):
    rows = "".join(f'<li><a href="/messages/{_escaped(name)}">{_escaped(name)}</a>: '
                   f"{_escaped(message.get('Subject', ''))}</li>\n"
                   for name, message in _messages(store))
    return ('<!doctype html>\n<meta charset="utf-8">\n<title>Received messages</title>\n'
            f'<style>\n{style}</style>\n'
            f'<h1>Received messages</h1>\n<ul id="messages">\n{rows}</ul>\n'
            '<p><a href="/">Upload a file</a></p>\n')


def stored_message(store, name):
    """The message stored in folder `name`, or None (the name never leaves the store)."""
    if not (name.isascii() and name.isdigit()):
        return None
    path = pathlib.Path(store) / f"{name}.eml"
    if not path.is_file():
        return None
    with open(path, "rb") as file:
        return email.message_from_binary_file(file, policy=email.policy.default)
