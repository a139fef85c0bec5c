from ._component import (CreateObject as CreateObject, Letterdove as Letterdove,
                         LetterdoveError as LetterdoveError, can_unload as can_unload,
                         describe as describe, library_info as library_info,
                         lock_module as lock_module, members as members,
                         module_counts as module_counts, unlock_module as unlock_module)
from .contexts import (AsgiContext as AsgiContext, CgiContext as CgiContext,
                       PageContext as PageContext, RequestContext as RequestContext,
                       WsgiContext as WsgiContext)

__all__: list[str]
