// Symbol visibility for the shared library: everything is hidden unless marked.
#pragma once

#if defined(LETTERDOVE_BUILDING)
#define LETTERDOVE_API __attribute__((visibility("default")))
#else
#define LETTERDOVE_API
#endif
