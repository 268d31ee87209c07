// wev_demo.cpp - a short demonstration of the base support libraries:
// wev_snprintf with positional arguments and its refusals, Ldap::String,
// and a debug line and dump gated by the LDAP_DEBUG mask.
#include <stdio.h>

#include "support/include/debuglog.h"
#include "support/include/ldap_string.h"
#include "support/include/strfmt.h"

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

int main(int argc, char **) {
  if (argc != 1) {
    fprintf(stderr, "usage: wev_demo\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0); // keep order with the debug lines
  InitDebug();
  char buf[64];

  wev_snprintf(buf, sizeof buf, "%2$s, %1$s!", "world", "Hello");
  printf("positional:     \"%s\"\n", buf);
  wev_snprintf(buf, sizeof buf, "[%5s] [%-6d] [%#06x]", static_cast<const char *>(nullptr), 42,
               255);
  printf("null %%s, flags: \"%s\"\n", buf);
  int n = wev_snprintf(buf, 8, "%s", "truncated text");
  printf("truncation:     \"%s\" (full length %d)\n", buf, n);
  printf("refused %%n:     %d\n", wev_snprintf(buf, sizeof buf, "abc%n", &n));

  Ldap::String dn("cn=demo");
  dn << ",o=example"
     << ",n=" << 7;
  printf("Ldap::String:   \"%s\" (length %u)\n", dn.c_str(), dn.length());

  printf("debug mask:     0x%X (LDAP_DEBUG)\n", read_ldap_debug());
  PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "wev_demo: a debug line at the trace level, mask=%u\n",
             read_ldap_debug());
  if (read_ldap_debug() & levelmap[0])
    PrintDebugDump(dn.c_str(), dn.length(), "Ldap::String bytes");
  return 0;
}
