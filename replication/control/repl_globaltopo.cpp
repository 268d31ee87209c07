// The global replication topology: the policy container becomes a
// replication context with this server's group and subentry, and gets a
// copy, on hold and without a schedule, of every agreement this server
// has in any other context. Every step looks before it writes, so a run
// again adds only what is missing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "client/include/ldap_url.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_migrate.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {

const char* const ORV_POLICIES_DN = "cn=orvpolicies";
const char* const REPLICA_GROUP_STR = "orv-replicagroup";
const char* const DEFAULT_GROUP_STR = "default";
const char* const COMMON_NAME_STR = "cn";
const char* const EQUALS_STR = "=";
const char* const COMMA_STR = ",";
const char* const TOP = "top";
const char* const CN_VALUE = "V6.0 Migration";
const char* const ATTR_DESCRIPTION = "description";
const char* const ATTR_ENTRY_UUID = "orv-entryuuid";

std::string serverId() { return g_serverId ? g_serverId : ""; }

std::string groupDn() {
  return std::string(REPLICA_GROUP_STR) + EQUALS_STR + DEFAULT_GROUP_STR + COMMA_STR + ORV_POLICIES_DN;
}
std::string subentryDn() { return std::string("orv-replicaserverid") + EQUALS_STR + serverId() + COMMA_STR + groupDn(); }

// Adds dn unless a base search with filter finds it: 0 when it exists or
// was added (68 from a racing add counts as added).
int addUnlessFound(const std::string& dn, const char* filter, repl::TextMods& mods) {
  int n = 0;
  int rc = repl::countEntries(dn.c_str(), 0, filter, &n);
  if (rc == 0 && n > 0) return 0;
  if (rc != 0 && rc != 32) return rc;
  rc = repl::resultOf(slapi_add_internal(dn.c_str(), mods.get(), nullptr, 0));
  if (rc == 68) rc = 0;
  if (rc) debug("Error - createGlobalReplicationTopology: add of %s failed, rc=%d\n", dn.c_str(), rc);
  return rc;
}

}  // namespace

int merge_attribute_in_entry(entry* e, const char* name, const char* value) {
  berval v{static_cast<ber_len_t>(strlen(value)), const_cast<char*>(value)};
  berval* vals[] = {&v, nullptr};
  return attr_merge(e, name, vals, 1, 1, nullptr);
}

int create_global_replication_context() {
  int n = 0;
  int rc = repl::countEntries(ORV_POLICIES_DN, 0, "(objectclass=ORV-REPLICATIONCONTEXT)", &n);
  if (rc == 32) {
    debug("Error - create_global_replication_context:  slapi_search_internal error, rc=%d (LDAP_NO_SUCH_OBJECT) \n",
          rc);
    return 0;
  }
  if (rc) return rc;
  if (n > 0) {
    if (n > 1) debug("create_global_replication_context: %d entries found\n", n);
    return 0;
  }
  repl::TextMods mods;
  mods.add(LDAP_MOD_ADD, "objectclass", {"orv-replicationcontext"});
  rc = repl::resultOf(slapi_modify_internal(ORV_POLICIES_DN, mods.get(), nullptr, 0));
  return rc == 20 ? 0 : rc;
}

int create_global_replication_group() {
  repl::TextMods mods;
  // The naming value goes with the entry: the store wants it among the
  // attributes.
  mods.add(LDAP_MOD_ADD, "objectclass", {TOP, REPLICA_GROUP_STR}).add(LDAP_MOD_ADD, REPLICA_GROUP_STR,
                                                                       {DEFAULT_GROUP_STR});
  return addUnlessFound(groupDn(), "(objectclass=ORV-REPLICAGROUP)", mods);
}

int create_global_replication_subentry() {
  repl::TextMods mods;
  mods.add(LDAP_MOD_ADD, "objectclass", {TOP, "orv-replicasubentry"})
      .add(LDAP_MOD_ADD, "orv-replicationserverismaster", {"TRUE"})
      .add(LDAP_MOD_ADD, COMMON_NAME_STR, {CN_VALUE})
      .add(LDAP_MOD_ADD, "orv-replicaserverid", {serverId()});
  return addUnlessFound(subentryDn(), "(objectclass=ORV-REPLICASUBENTRY)", mods);
}

int add_replication_agreement(const char* dn, LDAPMod** mods) {
  if (!dn || !mods) return 1;
  int rc = repl::resultOf(slapi_add_internal(dn, mods, nullptr, 0));
  if (rc == 68) return 0;
  if (rc) debug("Error - add_replication_agreement: add of %s failed, rc=%d\n", dn, rc);
  return rc;
}

int create_global_agreements(const char* subentry) {
  if (!subentry) {
    debug("Error - create_global_agreements: invalid DN, global replication agreements not created\n");
    return 1;
  }
  repl::Found f(subentry, 2, "(objectclass=ORV-REPLICATIONAGREEMENT)", repl::manageDsaItControls);
  int rc = f.rc == 32 ? 0 : f.rc;
  entry** es = f.es;
  for (int i = 0; rc == 0 && i < f.entries(); ++i) {
    entry* copy = slapi_entry_dup(es[i]);
    const char* dn = es[i]->e_dn ? es[i]->e_dn : "";
    if (!copy) {
      debug("Error - create_global_agreements: cannot make a copy of replication agreement entry %s\n", dn);
      continue;
    }
    const char* url = repl::firstValue(attr_find(copy, "orv-replicaurl", 0, nullptr));
    if (!url) {
      debug("Error - create_global_agreements: cannot find replica LDAP URL in entry %s\n", dn);
      entry_free(copy);
      continue;
    }
    LDAPURLDesc* d = nullptr;
    rc = ldap_url_parse(url, &d);
    if (rc || !d || !d->lud_host || !*d->lud_host) {
      if (rc == 0) debug("create_global_agreements: the URL of %s names no host\n", dn);
      if (d) ldap_free_urldesc(d);
      entry_free(copy);
      continue;
    }
    char port[14];
    snprintf(port, sizeof port, "%d", d->lud_port > 0 ? d->lud_port : 389);
    const std::string hostPort = std::string(d->lud_host) + ":" + port;
    ldap_free_urldesc(d);
    const std::string newDn = std::string(COMMON_NAME_STR) + EQUALS_STR + hostPort + COMMA_STR + subentryDn();
    attr_delete(copy, ATTR_DESCRIPTION, 0);
    attr_delete(copy, "orv-replicationonhold", 0);
    attr_delete(copy, "orv-replicascheduledn", 0);
    attr_delete(copy, ATTR_ENTRY_UUID, 0);
    attr_delete(copy, COMMON_NAME_STR, 0);
    // The copy's name is its consumer: the RDN value is its only "cn".
    if ((rc = merge_attribute_in_entry(copy, ATTR_DESCRIPTION, "Added by V6.0 migration")) == 0 &&
        (rc = merge_attribute_in_entry(copy, "orv-replicationonhold", "TRUE")) == 0)
      rc = merge_attribute_in_entry(copy, COMMON_NAME_STR, hostPort.c_str());
    LDAPMod** mods = rc == 0 ? EntryToLDAPMod(copy->e_attrs) : nullptr;
    if (rc == 0) rc = add_replication_agreement(newDn.c_str(), mods);
    if (mods) FreeMods(mods);
    entry_free(copy);
  }
  return rc;
}

int duplicate_replication_agreements() {
  const std::string filter = "(&(OBJECTCLASS=ORV-REPLICASUBENTRY)(ORV-REPLICASERVERID=" + serverId() + "))";
  for (const std::string& suffix : repl::directorySuffixes()) {
    repl::Found f(suffix.c_str(), 2, filter.c_str(), repl::manageDsaItControls);
    if (f.rc != 0 && f.rc != 32) return f.rc;
    entry** es = f.es;
    for (int i = 0; i < f.entries(); ++i) {
      if (!es[i]->e_dn) return 1;
      // The global subentry is one of this server's subentries too: its
      // own copies need no copy.
      char* ndn = repl::normalize(es[i]->e_dn);
      char* own = repl::normalize(subentryDn().c_str());
      const bool global = ndn && own && strcmp(ndn, own) == 0;
      free(ndn);
      free(own);
      if (global) continue;
      // One subentry's failure does not keep the others from their copies.
      int arc = create_global_agreements(es[i]->e_dn);
      if (arc) debug("Error - duplicate_replication_agreements: copies below %s failed, rc=%d\n", es[i]->e_dn, arc);
    }
  }
  return 0;
}

extern "C" int createGlobalReplicationTopology() {
  repl::OwnUpdate own;
  // Without the policy container there is nothing to make a context of,
  // and the entries below it would be refused at every start.
  int n = 0;
  int rc = repl::countEntries(ORV_POLICIES_DN, 0, "(objectclass=*)", &n);
  if (rc == 32 || (rc == 0 && n == 0)) {
    debug("createGlobalReplicationTopology: no %s, no global replication topology\n", ORV_POLICIES_DN);
    return 0;
  }
  if (rc) return rc;
  struct Step {
    int (*fn)();
    const char* what;
  } steps[] = {{create_global_replication_context, "the context"},
               {create_global_replication_group, "the group"},
               {create_global_replication_subentry, "the subentry"},
               {duplicate_replication_agreements, "the agreements"}};
  for (const Step& s : steps)
    if ((rc = s.fn()) != 0) {
      debug("Error - createGlobalReplicationTopology: unable to create replication topology for %s, rc=%d\n", s.what,
            rc);
      return rc;
    }
  return 0;
}
