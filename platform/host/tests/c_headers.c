/* The C interface headers of the host compile as C. */
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srv_misc.h"
#include "client/include/ldap_records.h"
#include "offline/include/filter_parse.h"

int srvutil_c_headers_probe(void);
int srvutil_c_headers_probe(void) {
  _Backend be;
  entry e;
  filter f;
  be.be_next = 0;
  e.e_attrs = 0;
  f.f_choice = LDAP_FILTER_AND;
  return (int)sizeof be + (int)sizeof e + f.f_choice;
}
