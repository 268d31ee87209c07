/*
 * c_headers_test.c - the public C headers of the support libraries compile
 * as C (this file is built by the C compiler) and their calls link and work
 * from C code.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/include/debuglog.h"
#include "support/include/strfmt.h"

int main(void) {
  char buf[32];
  wev_vsnprintf_context_t ctx;
  int failures = 0;

  if (wev_snprintf(buf, sizeof buf, "%2$s-%1$04d", 7, "id") != 7 || strcmp(buf, "id-0007") != 0)
    ++failures;
  if (wev_strlcpy(buf, "abcdef", 4) != 6 || strcmp(buf, "abc") != 0)
    ++failures;
  if (wev_strcasecmp("ABC", "abc") != 0)
    ++failures;
  (void)ctx;
  write_ldap_debug(0);
  PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "not shown: mask is %d\n", 0);
  if (read_ldap_debug() != 0 || levelmap[17] != (LDAP_DEBUG_ERROR | LDAP_DEBUG_PERF))
    ++failures;
  if (failures)
    fprintf(stderr, "c_headers_test: %d failures\n", failures);
  return failures ? 1 : 0;
}
