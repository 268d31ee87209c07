/*
 * proxy_util.h - small functions the proxy's routing, handlers and
 * configuration share: DN depth and parents on top of the host's DN parser,
 * a textual ancestor test, the capabilities-subentry test, the release of
 * group lists, and the step that makes the host's connection carry the DN
 * the host gives for an operation.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_UTIL_H
#define WEV_PROXY_ROUTING_PROXY_UTIL_H

#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_records.h"
#include "proxy/pipeline/include/ldap_vector.h"

namespace ProxyBackend {

class ServerGroup;

// Number of RDNs of dn; 0 for null or a DN the host cannot parse.
unsigned getDnCount(const char* dn);
// The parent's text built from the parse (it ends with a comma); null for
// fewer than 2 RDNs. The caller frees it.
char* getParentDn(ldap_escDN* dn);
// The parent in the host's normalised form, or null. The caller frees it.
char* getParentDnUpper(ldap_escDN* dn);
// 1 when an argument is null or the first RDN's type is unknown; else 0,
// with *is_cap 1 when the first RDN names the capabilities subentry.
int is_capabilities_rdn(ldap_escDN* lDn, const char* dn, int* is_cap);
// suffix is dn or one of its ancestors, compared as text ignoring case.
bool isParent(const char* suffix, const char* dn);
bool isSameSubtree(const char* a, const char* b);
// Deletes every inner list and empties list; the groups stay.
void cleanupGroupListList(Ldap::Vector<Ldap::Vector<ServerGroup*>*>& list);
// Lists of groups that routing fills, released however the holder's scope
// is left.
struct GroupLists {
  Ldap::Vector<Ldap::Vector<ServerGroup*>*> list;
  ~GroupLists() { cleanupGroupListList(list); }
};
// Makes conn and op carry the DN of slot 143 (CN=ANYBODY when it is
// empty); 0 or an LDAP result code.
int processConnectionDN(slapi_pblock* pb, Connection* conn, Operation* op);
// Installs a copy of newDn as the connection's and the operation's DN and
// drops what the connection had cached for the previous identity.
int updateConnDN(const char* newDn, Connection* conn, Operation* op);

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_UTIL_H
