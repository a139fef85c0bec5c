from typing import Any, Awaitable, BinaryIO, Callable, Dict, Mapping, MutableMapping, Optional, Union

Bytes = Union[str, bytes]
Statuses = Optional[Mapping[str, int]]


class PageContext:
    def __init__(self, statuses: Statuses = None) -> None: ...
    def server_variable(self, name: str) -> Optional[Bytes]: ...
    def total_bytes(self) -> int: ...
    def read(self, count: int) -> bytes: ...


class RequestContext(PageContext):
    def __init__(self, server_variables: Mapping[str, Bytes], body: Bytes = b"",
                 statuses: Statuses = None) -> None: ...


class CgiContext(PageContext):
    def __init__(self, environ: Optional[Mapping[str, str]] = None,
                 stdin: Optional[BinaryIO] = None, statuses: Statuses = None) -> None: ...


class WsgiContext(PageContext):
    def __init__(self, environ: Mapping[str, Any], statuses: Statuses = None) -> None: ...


class AsgiContext(PageContext):
    environ: Dict[str, Any]
    def __init__(self, environ: Dict[str, Any], statuses: Statuses = None) -> None: ...
    @classmethod
    async def receive(cls, scope: MutableMapping[str, Any],
                      receive: Callable[[], Awaitable[MutableMapping[str, Any]]],
                      max_bytes: Optional[int] = None, folder: Optional[str] = None,
                      statuses: Statuses = None) -> "AsgiContext": ...
