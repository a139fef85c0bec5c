/* The C ABI of Letterdove: activation by name and late-bound calls by member name, for
 * bindings in other languages (the Python package is one).
 *
 * Conventions:
 * - Every function that can fail returns an ld_status: LD_OK (0) on success, otherwise one of
 *   the LD_E_* codes; ld_last_error() then gives a message for the failure, per thread, valid
 *   until the next failing call on that thread. Successful calls leave the message unchanged.
 * - A member's own outcome (SendMail's result code, GetValue's text, ...) is the call's value,
 *   never an ld_status.
 * - Bytes pass as pointer and length and are copied; no character set is assumed. A text the
 *   library hands out is allocated for the caller and freed with ld_text_free.
 * - Strings the library describes itself with (member names, help strings, identity) are
 *   static: never freed, valid while the library is loaded.
 * - No function lets an exception or a signal out: one that meets an exception answers
 *   LD_E_FAILED with the exception's message. A NULL pointer where one is required gives
 *   LD_E_INVALID_ARGUMENT.
 */
#ifndef LETTERDOVE_C_API_H
#define LETTERDOVE_C_API_H

#include <stddef.h>
#include <stdint.h>

#include "letterdove/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ld_status;
enum {
  LD_OK = 0,
  LD_E_UNKNOWN_NAME = 1,      /* no member of that name and kind; no class of that name */
  LD_E_ARGUMENT_COUNT = 2,    /* not as many values as the member takes */
  LD_E_ARGUMENT_TYPE = 3,     /* a value of the wrong type */
  LD_E_OUT_OF_RANGE = 4,      /* an integer that does not fit a 16-bit parameter */
  LD_E_READ_ONLY = 5,         /* a put on a property that has only a get */
  LD_E_INVALID_ARGUMENT = 7,  /* a NULL handle or pointer, an index out of range, an unlock
                                 without a lock */
  LD_E_FAILED = 8,            /* anything else, memory exhaustion included */
  LD_E_BUSY = 9               /* another call on the same instance is running (from a page
                                 context's callback, or from another thread); nothing changed */
};

/* Member kinds. */
enum { LD_METHOD = 0, LD_GET = 1, LD_PUT = 2 };

/* Parameter types of the interface. */
enum { LD_PARAM_TEXT = 0, LD_PARAM_INT = 1, LD_PARAM_LONG = 2, LD_PARAM_SHORT = 3,
       LD_PARAM_INTERFACE = 4 };
/* Parameter directions. */
enum { LD_IN = 0, LD_OUT_RETVAL = 1 };

/* Value types of a call's arguments and answer. */
enum { LD_VALUE_EMPTY = 0, LD_VALUE_SHORT = 1, LD_VALUE_LONG = 2, LD_VALUE_TEXT = 3,
       LD_VALUE_CONTEXT = 4, LD_VALUE_BODY_CONTEXT = 5 };

typedef struct ld_object ld_object; /* one instance of the component */
typedef struct ld_buffer ld_buffer; /* where a page context callback puts bytes */

/* A page context: what OnStartPage reads the request through. The library copies the struct;
 * the callbacks and user_data must stay valid until OnEndPage has run or the instance is
 * destroyed. Callbacks answer 1 on success and 0 on failure and run on the caller's thread; a
 * call they make into the same instance answers LD_E_BUSY. */
typedef struct ld_page_context {
  void* user_data;
  /* The value of the server variable `name` (name_length bytes), given with ld_buffer_set. */
  int (*server_variable)(void* user_data, const char* name, size_t name_length, ld_buffer* value);
  /* The number of body bytes the host reports; -1 when it does not know them (a chunked
   * request): the body is then read until binary_read gives nothing, within MaxRequestBytes. */
  int (*total_bytes)(void* user_data, int64_t* count);
  /* Up to `count` body bytes, given with ld_buffer_set; none given means the body ended. */
  int (*binary_read)(void* user_data, int64_t count, ld_buffer* bytes);
  /* The status of the getter of each page object, in the order Request, Response, Server,
   * Session, Application: 0 hands the object out, anything else is the getter's failure. */
  int32_t object_status[5];
} ld_page_context;

/* A page context that can also hand over the body's descriptor, passed as
 * LD_VALUE_BODY_CONTEXT with `context` pointing to `base` (so that callers of the plain
 * ld_page_context keep their layout). */
typedef struct ld_page_context_with_body {
  ld_page_context base;
  /* May be NULL. A descriptor the body can be read from directly in place of binary_read: a
   * pipe, file or socket positioned at the body's first byte, none of which the host holds in a
   * buffer of its own. Answer 1 with *descriptor set, or 0 when there is none. The library
   * reads at most total_bytes from it (to its end when that is -1) and never closes it. */
  int (*body_descriptor)(void* user_data, int* descriptor);
} ld_page_context_with_body;

/* An argument of a call. LD_VALUE_SHORT and LD_VALUE_LONG use `integer`; LD_VALUE_TEXT uses
 * `bytes` and `length` (bytes may be NULL when length is 0); LD_VALUE_CONTEXT uses `context`,
 * and so does LD_VALUE_BODY_CONTEXT, whose `context` is the `base` of an
 * ld_page_context_with_body. LD_VALUE_EMPTY passes an empty text to a text parameter. */
typedef struct ld_value {
  int32_t type;
  int32_t integer;
  const char* bytes;
  size_t length;
  const ld_page_context* context;
} ld_value;

/* A call's answer: LD_VALUE_EMPTY (a put, no answer), LD_VALUE_SHORT or LD_VALUE_LONG in
 * `integer`, or LD_VALUE_TEXT in `text` (length bytes plus a final NUL, owned by the caller:
 * free with ld_text_free). */
typedef struct ld_result {
  int32_t type;
  int32_t integer;
  char* text;
  size_t length;
} ld_result;

/* Activation. ld_create makes an instance holding one reference for "Zentrovale.Letterdove"
 * or "Zentrovale.Letterdove.1"; any other name gives LD_E_UNKNOWN_NAME and makes nothing.
 * ld_add_ref and ld_release answer the new reference count (0 for a NULL object); the release
 * to 0 destroys the instance. */
LETTERDOVE_API ld_status ld_create(const char* name, ld_object** object);
LETTERDOVE_API uint32_t ld_add_ref(ld_object* object);
LETTERDOVE_API uint32_t ld_release(ld_object* object);

/* Module. A lock keeps the module loaded without an instance; ld_unlock_module without a lock
 * held gives LD_E_INVALID_ARGUMENT. ld_can_unload answers 1 when no instance lives and no
 * lock is held, else 0. */
LETTERDOVE_API void ld_lock_module(void);
LETTERDOVE_API ld_status ld_unlock_module(void);
LETTERDOVE_API int ld_can_unload(void);
LETTERDOVE_API void ld_module_counts(uint32_t* instances, uint32_t* locks);

/* Introspection of the member table, rows 0 to ld_member_count() - 1 in interface order. */
typedef struct ld_member_info {
  const char* name;
  int32_t kind;         /* LD_METHOD, LD_GET or LD_PUT */
  int32_t dispid;
  int32_t param_count;  /* the out/retval parameter, if any, included (last) */
  const char* help;     /* NULL for the page hooks */
} ld_member_info;
typedef struct ld_param_info {
  const char* name;
  int32_t type;       /* LD_PARAM_* */
  int32_t direction;  /* LD_IN or LD_OUT_RETVAL */
} ld_param_info;
typedef struct ld_library_info {
  const char* library_name;
  const char* library_help;
  const char* library_version;
  const char* class_name;
  const char* class_help;
  const char* interface_name;
  const char* interface_help;
  const char* component_version;
  const char* class_id;
  const char* prog_id;
  const char* version_independent_prog_id;
} ld_library_info;

LETTERDOVE_API int32_t ld_member_count(void);
LETTERDOVE_API ld_status ld_member(int32_t index, ld_member_info* info);
LETTERDOVE_API ld_status ld_member_param(int32_t index, int32_t param, ld_param_info* info);
LETTERDOVE_API void ld_library(ld_library_info* info);

/* Calls member `name` (NUL-terminated, any letter case) of `kind` with `count` arguments.
 * On LD_OK `*result` holds the member's answer; on failure it is LD_VALUE_EMPTY. A call
 * refused before the member runs (every code but LD_E_FAILED) leaves
 * the instance unchanged. One call at a time runs on an instance: a call made while another
 * runs on it answers LD_E_BUSY. `args` may be NULL when count is 0. */
LETTERDOVE_API ld_status ld_invoke(ld_object* object, const char* name, int32_t kind,
                                   const ld_value* args, size_t count, ld_result* result);

/* Frees a text of an ld_result; NULL is ignored. */
LETTERDOVE_API void ld_text_free(char* text);

/* The message of the last failed call on this thread; "" when none failed yet. */
LETTERDOVE_API const char* ld_last_error(void);

/* For page context callbacks: replaces the buffer's bytes with `length` bytes at `bytes`. */
LETTERDOVE_API ld_status ld_buffer_set(ld_buffer* buffer, const void* bytes, size_t length);

/* The version of this ABI: a binding built for another version must not call in. */
#define LD_ABI_VERSION 1
LETTERDOVE_API int32_t ld_abi_version(void);
/* The value of the ABI's constant `name` ("LD_E_FAILED", "LD_METHOD", "LD_VALUE_TEXT", ...),
 * so that a binding can check at load time that its own copies match; LD_E_UNKNOWN_NAME for
 * a name that is no constant of this ABI. */
LETTERDOVE_API ld_status ld_abi_constant(const char* name, int32_t* value);
/* What result `code` of member `member` (any letter case; "AddHeader" and "DelHeader" share
 * their texts) means, in a short sentence; "" for an unknown member or code. Static. */
LETTERDOVE_API const char* ld_describe_result(const char* member, int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* LETTERDOVE_C_API_H */
