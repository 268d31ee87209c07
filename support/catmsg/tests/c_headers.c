/*
 * c_headers.c - the message, catalog, locale and wrapper headers compile as
 * C, and their calls work from C.
 */
#include <stddef.h>

#include "support/include/catmsg.h"
#include "textsvc/include/ldap_charconv.h"
#include "textsvc/include/tis_catalog.h"
#include "textsvc/include/tis_locale.h"

int catmsg_c_headers_work(void) {
  char buf[16];
  tis_msg_buffer b = {NULL, 0, 0, 1};
  const char *args[] = {"a"};
  int ok = 1;
  tis_canonical_loc("EN-us", buf, sizeof buf);
  ok &= buf[0] == 'e' && buf[3] == 'U';
  ok &= map_string(to_canonical_lang, "ja") != NULL;
  ok &= tis_catopen(NULL, 0, NULL) == NULL;
  ok &= ldap_catgets(NULL, 1, 1, "x") == NULL;
  real_msg_bind(NULL, "<%1$s>", 1, 1, 1, args, &b);
  ok &= b.length == 3;
  tis_free(b.text);
  ok &= getmessage(17, 7, 0)[0] == 'Q';
  ok &= read_ldap_syslog() == CATMSG_DEFAULT_MASK;
  return ok;
}
