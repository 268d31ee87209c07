// The identity-mapping domains: the DNs of every "ORV-EJXDOMAIN" entry,
// kept on the back-end record under its mutex, and the classification of
// an entry by its object classes and by whether it lies in a domain.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

const char kDomainClass[] = "ORV-EJXDOMAIN";

// Gives the back end's untyped field as the list head, by reference so it can be assigned. Use it
// only while holding be_idmap_mutex, as the functions below do.
EJXDomainStruct*& head(_Backend* be) { return *reinterpret_cast<EJXDomainStruct**>(&be->be_idmap_domains); }

// ndn lies at or under the domain dn: it ends with dn, and what comes
// before is empty or ends with an RDN separator (so "XO=DOM" is not under
// "O=DOM").
bool under(const char* ndn, const char* dn) {
  // For "CN=A,O=DOM" and "O=DOM" the lengths are 10 and 5, the tails match and character 4 is the
  // comma, so it is under. The comparison is case-sensitive, so both names must be normalised
  // alike.
  size_t n = strlen(ndn), d = strlen(dn);
  if (n < d || strcmp(ndn + n - d, dn) != 0) return false;
  return n == d || ndn[n - d - 1] == ',';
}

}  // namespace

// Loads the domain DNs over the back end's first connection. It appends to the list without
// clearing it, so a second load would enter the same domains twice.
int createEJXDomainList(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || ri->nconnections < 1) return RDBM_LDAP_OTHER;
  SQLHDBC hdbc = ri->connections[0].hdbc;
  std::string schema;
  if (!rdbm_quote_name(ri->schema, &schema)) return RDBM_LDAP_OTHER;
  {
    Stmt probe(hdbc);
    int rc = probe.run("SELECT EID FROM " + schema + ".OBJECTCLASS WHERE " + schema +
                           ".OBJECTCLASS.OBJECTCLASS = ? FETCH FIRST 1 ROWS ONLY",
                       {kDomainClass});
    SQLINTEGER eid = 0, ind = 0;
    if (dbx_ok(rc)) rc = DBXBindCol(probe.h(), 1, SQL_C_LONG, &eid, sizeof eid, &ind);
    if (dbx_ok(rc)) rc = probe.fetch();
    // No entry has the domain class: the list stays as it is and the larger query is not run.
    if (rc == DBX_NO_DATA) return 0;
    if (!fetched(rc)) return dbx_to_ldap(rc);
  }
  Stmt st(hdbc);
  const char* entry_table = ri->sys_tables[RDBM_SYS_ENTRY];
  int rc = st.run(std::string("SELECT DN FROM ") + entry_table + " WHERE " + entry_table + ".EID IN (SELECT EID FROM " +
                      schema + ".OBJECTCLASS WHERE " + schema + ".OBJECTCLASS.OBJECTCLASS = ?) FOR FETCH ONLY",
                  {kDomainClass});
  char* buf = static_cast<char*>(malloc(RDBM_DN_LEN + 1));
  if (!buf) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - CreateEJXDomainList: (malloc dnBuf): failed! ");
    return RDBM_LDAP_NO_MEMORY;
  }
  SQLINTEGER ind = 0;
  if (dbx_ok(rc)) rc = st.bindText(1, buf, RDBM_DN_LEN + 1, &ind);
  // The mark is 0 because loading is not a change made by a transaction. A failed add sets rc bad,
  // which ends the loop; domains added before it stay in the list.
  while (dbx_ok(rc) && fetched(rc = st.fetch()))
    if (addToEJXDomainList(be, buf, 0) != 0) rc = DBX_ERROR;
  free(buf);
  return dbx_to_ldap(rc == DBX_NO_DATA ? DBX_SUCCESS : rc);
}

// Appends a copy of dn, so the caller keeps its own. Duplicates are not looked for, and
// deleteFromEJXDomainList removes one node per call. A mark of 1 notes on the back-end info that
// the running transaction changed the list.
int addToEJXDomainList(_Backend* be, const char* dn, int mark) {
  if (pthread_mutex_lock(&be->be_idmap_mutex) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addToEJXDomainList: pthread_mutex_lock() failed.");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  int rc = 0;
  EJXDomainStruct* d = static_cast<EJXDomainStruct*>(calloc(1, sizeof *d));
  if (!d) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addToEJXDomainList: thisDomain malloc failed in file %s near line %d",
               __FILE__, __LINE__);
    rc = RDBM_LDAP_NO_MEMORY;
  } else if (!(d->dn = strdup(dn))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addToEJXDomainList: strdup() failed in file %s near line %d", __FILE__,
               __LINE__);
    free(d);
    rc = RDBM_LDAP_NO_MEMORY;
  } else {
    EJXDomainStruct** tail = &head(be);
    while (*tail) tail = &(*tail)->next;
    *tail = d;
    if (mark == 1)
      if (rdbminfo* ri = rdbm_info(be)) ri->tran_ejx_domains_changed = 1;
  }
  if (pthread_mutex_unlock(&be->be_idmap_mutex) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addToEJXDomainList: pthread_mutex_unlock() failed.");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  return rc;
}

int deleteFromEJXDomainList(_Backend* be, const char* dn, int mark) {
  if (pthread_mutex_lock(&be->be_idmap_mutex) != 0) return RDBM_LDAP_CONFIG_ERROR;
  // p points at the link rather than the node, so the first node is unlinked like any other. A DN
  // that is not in the list is no error and sets no mark.
  for (EJXDomainStruct** p = &head(be); *p; p = &(*p)->next) {
    if (strcmp((*p)->dn, dn) != 0) continue;
    EJXDomainStruct* gone = *p;
    *p = gone->next;
    freeEJXDomain(gone);
    if (mark == 1)
      if (rdbminfo* ri = rdbm_info(be)) ri->tran_ejx_domains_changed = 1;
    break;
  }
  if (pthread_mutex_unlock(&be->be_idmap_mutex) != 0) return RDBM_LDAP_CONFIG_ERROR;
  return 0;
}

void freeEJXDomain(EJXDomainStruct* d) {
  if (!d) return;
  free(d->dn);
  free(d);
}

void freeEJXDomainList(_Backend* be) {
  pthread_mutex_lock(&be->be_idmap_mutex);
  EJXDomainStruct* d = head(be);
  // The list is detached under the mutex and freed outside it, so other threads find either the
  // whole list or an empty one.
  head(be) = nullptr;
  pthread_mutex_unlock(&be->be_idmap_mutex);
  while (d) {
    EJXDomainStruct* next = d->next;
    freeEJXDomain(d);
    d = next;
  }
}

// Sets *found to 1 at the first domain that contains ndn. A null ndn is in no domain. The return
// value only tells whether locking worked.
int inEJXTree(_Backend* be, const char* ndn, int* found) {
  *found = 0;
  if (pthread_mutex_lock(&be->be_idmap_mutex) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - inEJXtree: pthread_mutex_lock() failed.");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  for (EJXDomainStruct* d = head(be); d && !*found; d = d->next)
    if (ndn && under(ndn, d->dn)) *found = 1;
  if (pthread_mutex_unlock(&be->be_idmap_mutex) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - inEJXtree: pthread_mutex_unlock() failed.");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  return 0;
}

// Classifies the entry by its object classes, in their stored order, until one settles it. An
// "ORV-EJX" prefix does so by itself; CONTAINER and ACCESSGROUP count only for an entry inside a
// domain. With "top" and "container" the first value asks nothing, and the second leads to the
// domain check and, if inside, to EJX_CONTAINER.
int checkForEJXData(_Backend* be, entry* e, int* domain_flag) {
  int* kind = &e->e_classification;
  *kind = EJX_ORDINARY;
  if (domain_flag) *domain_flag = 0;
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  if (!oc || !oc->a_vals) return 0;
  bool container = false, group = false;
  for (berval** v = oc->a_vals; *v && *kind == EJX_ORDINARY; ++v) {
    const char* s = (*v)->bv_val;
    const size_t len = (*v)->bv_len;
    bool test = false;
    // The length is tested before the prefix, so values shorter than 7 bytes are not compared
    // beyond their end.
    if (len < 7) {
      test = container || group;
    } else if (strncasecmp(s, "ORV-EJX", 7) == 0) {
      *kind = EJX_OBJECT;
      // 13 is the length of kDomainClass; a longer class with the same beginning is an EJX object
      // but not a domain.
      if (domain_flag && len == 13 && strncasecmp(s, kDomainClass, 13) == 0) *domain_flag = 1;
      break;
    } else if (len == 9 && strncasecmp(s, "CONTAINER", 9) == 0) {
      container = test = true;
    } else if (len == 11 && strncasecmp(s, "ACCESSGROUP", 11) == 0) {
      group = test = true;
    } else {
      test = container || group;
    }
    if (!test) continue;
    int found = 0;
    if (inEJXTree(be, e->e_ndn, &found) != 0) return RDBM_LDAP_CONFIG_ERROR;
    if (found) *kind = group ? EJX_ACCESS_GROUP : EJX_CONTAINER;
  }
  return 0;
}
