/* The public headers compile as C, and a C program encodes, decodes and
 * hashes through them. Exit status 0 on success. */
#include "client/include/ldap_client.h"

#include <stdlib.h>
#include <string.h>

int main(void) {
  BerElement *ber = fber_alloc();
  if (!ber || fber_printf(ber, "{is}", 5, "abc") != 0)
    return 1;
  struct berval *bv = NULL;
  if (fber_flatten(ber, &bv) != 0)
    return 2;
  fber_free(ber);
  BerElement *r = ber_init2(bv);
  long v = 0;
  char *s = NULL;
  if (ber_scanf(r, "{ia}", &v, &s) == LBER_DEFAULT || v != 5 || strcmp(s, "abc") != 0)
    return 3;
  free(s);
  ber_free(r, 1);
  ber_bvfree(bv);
  if (get_hash_value("abc", 7) != 6)
    return 4;
  unsigned char d[16];
  char hex[33];
  hmac_md5("Hi There", 8, "\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x0b", 16, d);
  if (strcmp(pt(hex, d), "9294727a3638bb1c13f48ef8158bfc9d") != 0)
    return 5;
  if (ldap_lock_ssl_mutex() != 0 || ldap_unlock_ssl_mutex() != 0)
    return 6;
  /* The message tables are exported, and the lookups read them. */
  const LDAPErrorText *row = ldap_errlist;
  while (row->code != -1 && row->code != LDAP_FILTER_ERROR)
    ++row;
  if (row->code != LDAP_FILTER_ERROR || strcmp(row->text, ldap_err2string(LDAP_FILTER_ERROR)) != 0)
    return 7;
  if (ldap_ctrlerr[3].code != 3 || strcmp(ldap_ctrlerr[3].text, ldap_pwdpolicy_err2string(3)) != 0)
    return 8;
  /* A new session passes its strings through; with the option off it
   * translates them. */
  LDAP *ld = ldap_init("127.0.0.1", 389);
  if (!ld || ldap_is_xlate_mode_set(ld) != 0)
    return 9;
  if (ldap_set_option(ld, LDAP_OPT_UTF8_PASSTHROUGH, LDAP_OPT_OFF) != 0 || ldap_is_xlate_mode_set(ld) != 1)
    return 10;
  if (ldap_parse_reference_np(ld, NULL, NULL, NULL, 0) != LDAP_PARAM_ERROR)
    return 11;
  ldap_unbind(ld);
  return 0;
}
