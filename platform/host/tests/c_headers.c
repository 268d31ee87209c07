/* The C interface headers of the host compile as C. */
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "client/include/ldap_records.h"
#include "offline/include/filter_parse.h"

int srvutil_c_headers_probe(void);
int srvutil_c_headers_probe(void) {
  _Backend be;
  entry e;
  filter f;
  ldap_escDN d;
  ldapDN_elem33 el;
  lutil_MD5_CTX md5;
  ldcf_attrtype at;
  ldcf_diff_info diff;
  SocketConfig sock;
  PagedResults paged;
  LDAPControl *(*ctrl)(const char *) = string2control;
  entry *(*cfgEntry)(CFG *, CFGMessage *) = CFGMessage2Entry;
  ChangeList *changes = 0;
  int (*cmp)(const ldapDN_elem33 *, const ldapDN_elem33 *) = compare_ldapDN_elem33;
  void *(*conv)(const char *, int, int *) = str2syntaxvalue;
  int (*enc)(LDAPMod **, BerElement **) = createBerFromMods;
  be.be_next = 0;
  e.e_attrs = 0;
  f.f_choice = LDAP_FILTER_AND;
  el.next = 0;
  d.elems = &el;
  md5.used = 0;
  at.at_index[LDCF_INDEX_REVERSE] = 1;
  diff.changed = 0;
  paged.pr_next = 0;
  sock.securityMode = SOCKET_SECURITY_SSLTLS;
  slapi_global.adminDn = 0;
  return (int)sizeof be + (int)sizeof e + f.f_choice + (d.elems->next == 0) + (int)md5.used +
         (changes == 0) + (cmp != 0) + (conv != 0) + (enc != 0) + at.at_index[4] + diff.changed +
         sock.securityMode + (paged.pr_next == 0) + (ctrl != 0) + (cfgEntry != 0);
}
