/* Compiled as C, so that the C ABI's header stays usable from C. */
#include "letterdove/c_api.h"

int ld_c_api_header_is_c(void);
int ld_c_api_header_is_c(void) {
  ld_value value = {LD_VALUE_EMPTY, 0, NULL, 0, NULL};
  return value.type == LD_VALUE_EMPTY && ld_member_count() > 0;
}
