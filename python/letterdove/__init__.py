"""Letterdove from Python: create the component by name and call its members late-bound.

    import letterdove
    with letterdove.Letterdove() as ld:      # or letterdove.CreateObject("Zentrovale.Letterdove")
        ld.Priority = 5
        rc = ld.SendMail(host, to, to_name, sender, sender_name, subject, text, signature, notice)
        rc = ld.SendMail(RemoteHost=host, RecipientAddress=to, FromAddress=sender,
                         Subject=subject, MailData=text)     # the others empty
        print(ld.LastError)                  # why a failure failed

ASGI applications: ctx = await letterdove.AsgiContext.receive(scope, receive), then the
component's calls in a worker thread (await asyncio.to_thread(ld.OnStartPage, ctx)).

Unknown members raise AttributeError; wrong argument counts or types TypeError; a 16-bit value
out of range OverflowError; assigning a read-only property AttributeError.
letterdove.describe("SendMail", 3) tells what a member's result code means.
"""
from ._component import (CreateObject, Letterdove, LetterdoveError, can_unload, describe,
                         library_info, lock_module, members, module_counts, unlock_module)
from .contexts import AsgiContext, CgiContext, PageContext, RequestContext, WsgiContext

__all__ = [
    "CreateObject", "Letterdove", "LetterdoveError", "can_unload", "describe", "library_info",
    "lock_module", "members", "module_counts", "unlock_module",
    "AsgiContext", "CgiContext", "PageContext", "RequestContext", "WsgiContext",
]
