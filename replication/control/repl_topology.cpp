// The topology entries of a replication context, read on the supplier into
// entry copies ready to send and on a target into DNs and checksums, and
// the update that brings the target in step: missing entries added
// parents first, changed ones modified, those the supplier no longer has
// deleted children first, each with controls that keep the target from
// replicating the change further or resolving it as a conflict.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>
#include <vector>

#include "client/include/ber.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_exop.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_entrycopy.h"
#include "replication/include/repl_topology.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

// The first two OIDs name controls: build_replication_controls puts both on adds and modifies,
// while a delete carries just the first.
const char kDoNotReplicate[] = "1.3.6.1.4.1.32473.1.10.23";
const char kNoConflictResolution[] = "1.3.6.1.4.1.32473.1.10.27";
// Sent by purgeTargetQueue as the request OID of an extended operation, not attached to a request
// as a control.
const char kQueueControlOid[] = "1.3.6.1.4.1.32473.1.12.17";

// Keeps a null pointer away from a %s conversion, where it would be undefined behaviour.
const char* orNull(const char* s) { return s ? s : ""; }

// Null comes back both for a null source and for a failed strdup, so a caller that must tell them
// apart has to look at the source as well.
char* copyOf(const char* s) { return s ? strdup(s) : nullptr; }

// The RDN count of a DN, -1 when it does not parse.
int levelOf(const char* dn) {
  ldap_escDN* d = parse_escDN(dn, 0x62, 1);
  const int n = d && d->errcode == 0 ? d->rdn_count : -1;
  free_ldap_escDN(&d);
  return n;
}

// A time limit for a request on a target: the seconds left before the stop
// time (at least one), or none without a stop time.
timeval* limitOf(time_t stop, timeval* tv) {
  // The result is either null or tv itself, so tv has to outlive the request. With stop at 100 and
  // the clock at 130, left is -30 and the limit becomes 1 second, never zero or negative.
  if (!stop) return nullptr;
  const time_t left = stop - time(nullptr);
  tv->tv_sec = left > 0 ? left : 1;
  tv->tv_usec = 0;
  return tv;
}

// Takes ownership of c in either outcome: it ends up in the list or is freed. A failure is not
// reported, and a caller that depends on the control has to look for it afterwards.
void appendControl(LDAPControl*** list, LDAPControl* c) {
  size_t n = 0;
  while (*list && (*list)[n]) ++n;
  // Room for the n present controls, the new one and the closing null: a list of 2 grows to 4
  // slots. The result goes into its own variable because a failed realloc leaves the old array
  // valid and still owned by *list.
  auto* grown = static_cast<LDAPControl**>(realloc(*list, (n + 2) * sizeof(LDAPControl*)));
  if (!grown) {
    ldap_control_free(c);
    return;
  }
  grown[n] = c;
  grown[n + 1] = nullptr;
  *list = grown;
}

bool hasControl(LDAPControl** list, const char* oid) {
  for (LDAPControl** c = list; c && *c; ++c)
    if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, oid) == 0) return true;
  return false;
}

// Whether two optional checksums are the same; a missing one never is.
bool sameSum(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The entry of a chain with the DN, compared in normal form (the target's
// DNs are as it returned them).
replTopology* findIn(replTopology* chain, const char* dn) {
  // Both sides are normalized, so differences in spelling that normalization removes do not make
  // an entry look missing from one list.
  char* want = repl::normalize(dn);
  replTopology* found = nullptr;
  for (replTopology* t = chain; want && t && !found; t = t->next) {
    char* have = repl::normalize(t->dn);
    if (have && strcmp(have, want) == 0) found = t;
    free(have);
  }
  free(want);
  return found;
}

// Whether ndn lies at or below one of the DNs.
bool belowAny(const char* ndn, const std::vector<std::string>& bases) {
  // dn_issuffix_norm compares normalized text, so ndn and the bases must both have been through
  // repl::normalize, as build_consumer_list does.
  for (const std::string& b : bases)
    if (dn_issuffix_norm(ndn, b.c_str())) return true;
  return false;
}

// Takes the entry-UUID changes out of a modify's list; 0, or 90.
int dropEntryUuid(LDAPMod** mods) {
  // The list is compacted in place, keeping its order: cn, orv-entryuuid, description becomes cn,
  // description. On 90 it is still untouched, and in either case the caller goes on owning it.
  if (!mods) return 0;
  size_t n = 0;
  while (mods[n]) ++n;
  // One slot more than there are changes, zeroed, so the dropped list ends in a null however many
  // changes are moved into it.
  auto** dropped = static_cast<LDAPMod**>(calloc(n + 1, sizeof(LDAPMod*)));
  if (!dropped) return 90;
  size_t kept = 0, d = 0;
  for (size_t r = 0; r < n; ++r) {
    if (mods[r]->mod_type && strcasecmp(mods[r]->mod_type, "orv-entryuuid") == 0)
      dropped[d++] = mods[r];
    else
      mods[kept++] = mods[r];
  }
  // Closing the shortened list here means the dropped changes can no longer be reached through
  // mods, so the caller's own free_ldmarr does not release them a second time.
  mods[kept] = nullptr;
  free_ldmarr(dropped);
  return 0;
}

// Purges, on the target, the queue of the agreement this supplier reaches
// it with.
int purgeTargetQueue(LDAP* ld, const char* agmtDn) {
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return 90;
  berval* value = nullptr;
  // The request value is a sequence of the integer 0, the agreement's DN and an empty string.
  // Failure to encode or to flatten it gives 1, and nothing is sent.
  int rc = ber_printf(ber, "{iss}", 0, orNull(agmtDn), "") < 0 || ber_flatten(ber, &value) != 0 ? 1 : 0;
  ber_free(ber, 1);
  if (rc) return rc;
  char* name = nullptr;
  berval* answer = nullptr;
  rc = ldap_extended_operation_s(ld, kQueueControlOid, value, nullptr, nullptr, &name, &answer);
  ber_bvfree(value);
  // Success of the operation shows just that the target answered; the outcome of the purge is the
  // integer inside the response, which replaces rc.
  if (rc == 0) rc = decode_repl_exop_response(name, answer);
  ldap_memfree(name);
  if (answer) ber_bvfree(answer);
  return rc;
}

}  // namespace

// Returns the first integer of the response's sequence, or 2 when the name or value is missing or
// cannot be decoded. As modify_target_topology_entry lets just 0, 32 and 53 pass, an unreadable
// answer stops the update there.
int decode_repl_exop_response(const char* name, berval* value) {
  if (!name || !value) return 2;
  BerElement* ber = ber_init2(value);
  if (!ber) return 2;
  long i = 0;  // the reader's integers are long
  // The sequence is opened but not read to its end, so elements after the integer are accepted and
  // ignored.
  const bool ok = ber_scanf(ber, "{i", &i) != LBER_ERROR;
  ber_free(ber, 1);
  return ok ? static_cast<int>(i) : 2;
}

// The zeroed structure makes a control without a value and not marked critical. The caller owns it
// until it goes to appendControl or ldap_control_free.
extern "C" LDAPControl* create_replication_control(const char* oid) {
  if (!oid) return nullptr;
  auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  if (!c) return nullptr;
  if (!(c->ldctl_oid = strdup(oid))) {
    free(c);
    return nullptr;
  }
  return c;
}

extern "C" void free_special_attr_list(attr* names) {
  while (names) {
    attr* next = names->a_next;
    free(names->a_type);
    free(names);
    names = next;
  }
}

replTopology* new_repl_topology_entry() { return static_cast<replTopology*>(calloc(1, sizeof(replTopology))); }

replTopologyList* new_repl_topology_list() { return static_cast<replTopologyList*>(calloc(1, sizeof(replTopologyList))); }

// Releases one entry and does not follow next, so an entry that sits in a chain must be unlinked
// first.
void free_repl_topology_entry(replTopology* t) {
  if (!t) return;
  free(t->dn);
  free(t->origDn);
  free(t->entryCheckSum);
  free(t->entryCheckSumOp);
  if (t->copy) entry_free(t->copy);
  ldap_controls_free(t->controls);
  free(t);
}

void free_repl_topology_list(replTopologyList* l) {
  if (!l) return;
  // head is a reference to the slot in the list, so the slot moves along the chain as entries are
  // freed and ends up null.
  for (replTopology*& head : l->heads)
    while (head) {
      replTopology* next = head->next;
      free_repl_topology_entry(head);
      head = next;
    }
  free(l);
}

// On 0 the list owns t; on 1 the caller still does and must free it.
int insert_repl_topology_entry(replTopology* t, replTopologyList* l) {
  if (!t || !l || t->kind < 1 || t->kind > 5) {
    debug("Error - insert_repl_topology_entry: %s does not have the correct objectclass type\n",
          t ? orNull(t->dn) : "");
    return 1;
  }
  // Kinds 1 to 5 map to heads 0 to 4, so an agreement, kind 4, goes to heads[3]. Appending at the
  // tail keeps the order in which the search returned the entries.
  replTopology** tail = &l->heads[t->kind - 1];
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  t->next = nullptr;
  return 0;
}

void dump_repl_topology_entry(replTopologyList* supplier, replTopologyList* consumer) {
  static const char* const kTitles[] = {"Replication Contexts:\n", "Replication Groups:\n",
                                        "Replication Subentries:\n", "Replication Agreements:\n",
                                        "Replication credential or schedule entries:\n"};
  const struct {
    replTopologyList* l;
    const char* title;
  } lists[] = {{supplier, "Supplier_List:\n"}, {consumer, "Consumer_List:\n"}};
  for (const auto& x : lists) {
    // Either list may be null; build_supplier_list dumps its own list before there is a consumer
    // list.
    if (!x.l) continue;
    debug("%s", x.title);
    for (int k = 0; k < 5; ++k) {
      debug("%s", kTitles[k]);
      for (replTopology* t = x.l->heads[k]; t; t = t->next)
        debug("Dn:%s,dnLevel:%d,entryCheckSum:%s,entryCheckSumOp:%s\n", orNull(t->dn), t->dnLevel,
              orNull(t->entryCheckSum), orNull(t->entryCheckSumOp));
    }
  }
}

// Null means that the entry is not part of this context or that it could not be prepared;
// build_supplier_list passes over both alike. Otherwise the caller owns the result, which shares
// no memory with e.
replTopology* create_repl_topology_entry(_Backend* be, entry* e, const char* ctxDn) {
  if (!e || !ctxDn) return nullptr;
  int kind = 0;
  if (checkReplResObjClass(e, &kind, nullptr) != 0) return nullptr;
  char* ndn = repl::normalize(e->e_dn);
  if (!ndn) return nullptr;
  // kind is still 0 when the class check recognized none of the four topology classes.
  if (kind == 0) {
    // A credential or schedule entry of this context, not of one nested
    // in it.
    replCtxt* c = getReplCtxtByEntry(be, ndn);
    if (!c || !c->name || strcasecmp(c->name, ctxDn) != 0) {
      free(ndn);
      return nullptr;
    }
    kind = 5;
  }
  const int level = levelOf(ndn), ctxLevel = levelOf(ctxDn);
  // The level ties an entry to its context: under a context of 2 RDNs a group has 3, a subentry 4
  // and an agreement 5. A group with 4 belongs to a context nested below and is left out. Kind 5
  // has no fixed depth, hence the lookup of its context above.
  const bool placed = kind == 5 || (kind == 1 ? strcasecmp(ndn, ctxDn) == 0 : level == ctxLevel + kind - 1);
  if (level < 0 || ctxLevel < 0 || !placed) {
    free(ndn);
    return nullptr;
  }
  replTopology* t = new_repl_topology_entry();
  if (!t) {
    free(ndn);
    return nullptr;
  }
  // From here t owns ndn, and the later failure paths release everything through
  // free_repl_topology_entry.
  t->dn = ndn;
  t->kind = kind;
  t->dnLevel = level;
  t->origDn = copyOf(e->e_dn);
  t->entryCheckSum = copyOf(e->e_checksum);
  t->entryCheckSumOp = copyOf(e->e_op_checksum);
  t->copy = slapi_entry_dup(e);
  // A checksum the entry never had is no error; a null copy counts as out of memory just when the
  // source had a value.
  if (!t->origDn || (e->e_checksum && !t->entryCheckSum) || (e->e_op_checksum && !t->entryCheckSumOp) || !t->copy) {
    free_repl_topology_entry(t);
    return nullptr;
  }
  // The checksums are already saved in t for the comparison. Taking them out of the copy keeps
  // them out of what EntryToLDAPMod and diffEntriesToMods build from it.
  attr_delete(t->copy, "orv-entrychecksum", 0);
  attr_delete(t->copy, "orv-entrychecksumop", 0);
  getExplicitACLs(t->copy);
  // The creator, modifier and their times travel in the operational-
  // attribute control; an entry without them is not sent.
  Operation op;
  op.initialize();
  int rc = getOpAttrsFromEntry(t->copy, &op);
  if (rc == 0) rc = createOpAttribControl(&op, 0);
  // The controls are duplicated because op is cleaned up below, while t needs them until its add
  // or modify is sent.
  for (LDAPControl** c = op.o_ctrls; rc == 0 && c && *c; ++c) {
    LDAPControl* copy = nullptr;
    rc = ldap_create_control(&copy, (*c)->ldctl_oid, static_cast<int>((*c)->ldctl_value.bv_len),
                             (*c)->ldctl_value.bv_val, (*c)->ldctl_iscritical);
    if (rc == 0) appendControl(&t->controls, copy);
  }
  op.cleanUp();
  if (rc != 0) {
    debug("Error - create_repl_topology_entry: %s left out, rc=%d\n", orNull(e->e_dn), rc);
    free_repl_topology_entry(t);
    return nullptr;
  }
  return t;
}

int build_replication_controls(replTopology* t) {
  if (!t) return 1;
  for (const char* oid : {kDoNotReplicate, kNoConflictResolution}) {
    // Skipping controls already present makes a repeated call harmless: the list does not gain
    // duplicates.
    if (hasControl(t->controls, oid)) continue;
    LDAPControl* c = create_replication_control(oid);
    if (!c) return 90;
    appendControl(&t->controls, c);
    // appendControl drops the control silently when memory runs out, so looking it up again is how
    // that failure is noticed.
    if (!hasControl(t->controls, oid)) return 90;
  }
  return 0;
}

int build_supplier_list(_Backend* be, replCtxt* ctxt, replTopologyList* list, const char* ctxDn) {
  if (!ctxt || !ctxt->name || !list) return 1;
  // The asterisk asks for user attributes; operational ones have to be requested by name.
  static const char* const kAttrs[] = {"*",          "orv-entrychecksum", "orv-entrychecksumop", "orv-filteraclinherit",
                                       "orv-filteraclentry", "ACLPROPAGATE", "ACLENTRY", "ACLSOURCE",
                                       "OWNERPROPAGATE", "OWNERSOURCE", "ENTRYOWNER", "modifiersName",
                                       "modifyTimestamp", "creatorsName", "createTimestamp", "orv-entryuuid",
                                       nullptr};
  // A subtree search from the context. The four topology classes share the prefix orv-replica, so
  // one substring filter finds them, and class names match without regard to case.
  slapi_pblock* res = slapi_search_internal(ctxt->name, 2, "(objectclass=ORV-REPLICA*)", repl::manageDsaItControls,
                                            const_cast<char**>(kAttrs), 0);
  if (!res) return 1;
  int rc = 1, n = 0;
  entry** es = nullptr;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get(res, SLAPI_NENTRIES, &n);
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  // A successful search without entries is reported as 32, no such object, so that an empty
  // supplier list is not taken for a topology whose target entries should be deleted.
  if (rc == 0 && n == 0) rc = 32;
  if (rc == 0 && (!es || !es[0])) rc = 1;
  for (int i = 0; rc == 0 && i < n && es[i]; ++i) {
    replTopology* t = create_repl_topology_entry(be, es[i], ctxDn);
    if (!t) continue;
    if (insert_repl_topology_entry(t, list) != 0) {
      free_repl_topology_entry(t);
      rc = 1;
    }
  }
  // The list holds its own copies, so the search result can go. After an error the entries
  // inserted so far stay in the list for the caller to free.
  repl::freeResult(res);
  dump_repl_topology_entry(list, nullptr);
  return rc;
}

// These entries get no copy, controls or original DN; they serve to be compared and deleted, not
// to be sent. ctxDn must be in normal form, as it is compared exactly with normalized DNs.
int build_consumer_list(LDAP* ld, replCtxt* ctxt, replAgmt*, const char* ctxDn, replTopologyList* supplier,
                        replTopologyList* consumer, time_t stop) {
  if (!ld || !ctxt || !ctxt->name || !consumer || !ctxDn) return 1;
  char a1[] = "orv-entrychecksum", a2[] = "orv-entrychecksumop", a3[] = "objectclass";
  char* attrs[] = {a1, a2, a3, nullptr};
  timeval tv;
  LDAPMessage* res = nullptr;
  int rc = ldap_search_ext_s(ld, ctxt->name, 2, "(objectclass=ORV-REPLICA*)", attrs, 0, nullptr, nullptr,
                             limitOf(stop, &tv), 0, &res);
  LDAPMessage* m = rc == 0 ? ldap_first_entry(ld, res) : nullptr;
  if (rc == 0 && !m) rc = 1;
  const int ctxLevel = levelOf(ctxDn);
  // The contexts nested in this one on the target: their credential and
  // schedule entries are theirs, not this context's to delete.
  std::vector<std::string> nested;
  for (; rc == 0 && m; m = ldap_next_entry(ld, m)) {
    replTopology* t = new_repl_topology_entry();
    char* dn = t ? ldap_get_dn(ld, m) : nullptr;
    if (!t || !dn) {
      free(t);
      rc = 90;
      break;
    }
    t->dn = strdup(dn);
    ldap_memfree(dn);
    t->dnLevel = levelOf(t->dn);
    char** sum = ldap_get_values(ld, m, a1);
    char** sumOp = ldap_get_values(ld, m, a2);
    char** classes = ldap_get_values(ld, m, a3);
    if (sum && sum[0]) t->entryCheckSum = strdup(sum[0]);
    if (sumOp && sumOp[0]) t->entryCheckSumOp = strdup(sumOp[0]);
    bool belongs = true;
    static const char* const kClasses[] = {"orv-replicationcontext", "orv-replicagroup", "orv-replicasubentry",
                                           "orv-replicationAgreement"};
    // A class outside the four sets kind 5 only provisionally: top followed by orv-replicagroup
    // gives 5, then 2, and the scan stops. An entry with no class values keeps kind 0, which the
    // insert refuses, ending the build with 1.
    for (char** v = classes; v && *v; ++v) {
      int k = 0;
      for (int i = 0; i < 4 && !k; ++i)
        if (strcasecmp(*v, kClasses[i]) == 0) k = i + 1;
      if (!k) {
        t->kind = 5;
        continue;
      }
      char* ndn = repl::normalize(t->dn);
      // The same placement rule as on the supplier: the context by its DN, the others by their
      // depth below it.
      belongs = ndn && (k == 1 ? strcmp(ndn, ctxDn) == 0 : t->dnLevel == ctxLevel + k - 1);
      if (ndn && k == 1 && !belongs) nested.emplace_back(ndn);
      free(ndn);
      t->kind = k;
      break;
    }
    ldap_value_free(sum);
    ldap_value_free(sumOp);
    ldap_value_free(classes);
    if (!t->dn) {
      rc = 90;
    } else if (belongs) {
      rc = insert_repl_topology_entry(t, consumer);
      // The list owns t now, so the free below must be skipped.
      if (rc == 0) continue;
    }
    free_repl_topology_entry(t);
  }
  if (res) ldap_msgfree(res);
  // This has to wait until the whole result is read, since a nested context may be returned after
  // its own credential entries. Just heads[4] needs it, because the other kinds were already
  // screened by DN or level.
  for (replTopology** p = &consumer->heads[4]; rc == 0 && *p;) {
    char* ndn = repl::normalize((*p)->dn);
    const bool foreign = ndn && belowAny(ndn, nested);
    free(ndn);
    if (!foreign) {
      p = &(*p)->next;
      continue;
    }
    // p stays where it is after the unlinking, so the entry that moved up into its place is
    // examined next.
    replTopology* gone = *p;
    *p = gone->next;
    free_repl_topology_entry(gone);
  }
  dump_repl_topology_entry(supplier, consumer);
  return rc;
}

int add_target_topology_entry(LDAP* ld, replTopology* t) {
  if (!ld || !t || !t->copy) return 1;
  LDAPMod** mods = EntryToLDAPMod(t->copy->e_attrs);
  if (!mods) return 90;
  int rc = build_replication_controls(t);
  // The add uses the DN as the supplier spells it, not the normalized one, so the target's entry
  // gets the original form.
  if (rc == 0) rc = ldap_add_ext_s(ld, t->origDn, mods, t->controls, nullptr);
  if (rc) debug("Error - add_target_topology_entry: add of %s failed, rc=%d\n", orNull(t->origDn), rc);
  free_ldmarr(mods);
  return rc;
}

// On success the caller owns the chain and frees it with free_special_attr_list; on failure *names
// is null and there is nothing to free.
int get_target_topology_entry_attrs(LDAP* ld, const char* dn, attr** names, time_t stop) {
  *names = nullptr;
  timeval tv;
  LDAPMessage* res = nullptr;
  // A base search on the one entry that asks for attribute names without values, as just the names
  // are needed.
  int rc = ldap_search_ext_s(ld, dn, 0, "OBJECTCLASS=*", nullptr, 1, nullptr, nullptr, limitOf(stop, &tv), 0, &res);
  LDAPMessage* m = rc == 0 ? ldap_first_entry(ld, res) : nullptr;
  if (rc == 0 && !m) rc = 1;
  BerElement* it = nullptr;
  attr** tail = names;
  for (char* a = m ? ldap_first_attribute(ld, m, &it) : nullptr; rc == 0 && a; a = ldap_next_attribute(ld, m, it)) {
    auto* node = static_cast<attr*>(calloc(1, sizeof(attr)));
    if (!node || !(node->a_type = strdup(a))) {
      free(node);
      rc = 90;
    } else {
      *tail = node;
      tail = &node->a_next;
    }
    ldap_memfree(a);
  }
  // The 0 leaves the buffer alone, because it belongs to the message that ldap_msgfree releases.
  if (it) ber_free(it, 0);
  // An entry always has at least its object class, so an empty chain is treated as an error rather
  // than as a target with nothing to compare.
  if (rc == 0 && !*names) rc = 1;
  if (res) ldap_msgfree(res);
  if (rc) {
    free_special_attr_list(*names);
    *names = nullptr;
  }
  return rc;
}

int modify_target_topology_entry(LDAP* ld, replTopology* t, replAgmt* agmt, const char*, time_t stop) {
  if (!ld || !t || !t->copy) return 1;
  attr* names = nullptr;
  int rc = get_target_topology_entry_attrs(ld, t->dn, &names, stop);
  if (rc) return rc;
  // diffEntriesToMods takes the target's names as a list of texts.
  size_t count = 0;
  for (attr* a = names; a; a = a->a_next) ++count;
  auto** list = static_cast<char**>(calloc(count + 1, sizeof(char*)));
  if (!list) {
    free_special_attr_list(names);
    return 90;
  }
  // A target entry keeps its own entry UUID: changing or removing it is no
  // supplier's to ask (the target refuses either with 50).
  size_t i = 0;
  for (attr* a = names; a; a = a->a_next)
    if (strcasecmp(a->a_type, "orv-entryuuid") != 0) list[i++] = a->a_type;
  LDAPMod** mods = nullptr;
  // The name list lacks the entry UUID, so the diff does not see it on the target; the supplier's
  // copy was read with it, so a change for it can still come out, and dropEntryUuid removes that.
  rc = diffEntriesToMods(t->copy, list, &mods);
  // list merely borrows the texts held by names, so it is freed as a bare array, and both must
  // last until the diff is done.
  free(list);
  free_special_attr_list(names);
  if (rc == 0) rc = dropEntryUuid(mods);
  if (rc) {
    free_ldmarr(mods);
    return rc;
  }
  // For an agreement the queue is purged before the modify, and even if no change remains to be
  // written.
  if (t->kind == 4) {
    const char* dn = agmt ? agmt->ra_dn : nullptr;
    const int prc = purgeTargetQueue(ld, dn);
    // 32, no such object, and 53, unwilling to perform, do not hold up the modify; any other
    // failure returns before the entry is touched.
    if (prc != 0 && prc != 32 && prc != 53) {
      slapi_printmessage(5, 8, 93, orNull(dn), agmt ? orNull(agmt->ra_host) : "", agmt ? agmt->port : 0);
      free_ldmarr(mods);
      return prc;
    }
    slapi_printmessage(5, 8, 94, orNull(dn), agmt ? orNull(agmt->ra_host) : "", agmt ? agmt->port : 0);
  }
  // Nothing differs: nothing to write, and nothing failed.
  if (!mods || !mods[0]) {
    // This can happen although the checksums differed, for example when the entry UUID was the
    // sole change and has been dropped.
    free_ldmarr(mods);
    return 0;
  }
  rc = build_replication_controls(t);
  if (rc == 0) rc = ldap_modify_ext_s(ld, t->dn, mods, t->controls, nullptr);
  if (rc) debug("Error - modify_target_topology_entry: modify of %s failed, rc=%d\n", orNull(t->dn), rc);
  free_ldmarr(mods);
  return rc;
}

// Works from the DN alone, since consumer entries carry no controls. The control lives just for
// this call and is freed whether or not the delete succeeds.
int delete_target_topology_entry(LDAP* ld, const char* dn) {
  LDAPControl* c = create_replication_control(kDoNotReplicate);
  if (!c) return 90;
  LDAPControl* controls[] = {c, nullptr};
  const int rc = ldap_delete_ext_s(ld, dn, controls, nullptr);
  if (rc) debug("Error - delete_target_topology_entry: delete of %s failed, rc=%d\n", orNull(dn), rc);
  ldap_control_free(c);
  return rc;
}

// Stops at the first failure and returns its code; changes already made on the target are not
// undone. A checksum missing on either side counts as different and leads to a modify.
int update_target_topology_entries(LDAP* ld, replAgmt* agmt, replTopologyList* supplier, replTopologyList* consumer,
                                   const char* ctxDn, time_t stop) {
  if (!ld || !supplier || !consumer) return 1;
  // Parents before their children.
  for (int k = 0; k < 5; ++k)
    for (replTopology* s = supplier->heads[k]; s; s = s->next) {
      // Heads run from context through group and subentry to agreement, one level deeper at a
      // time, so a missing group is added before the subentries below it.
      replTopology* c = findIn(consumer->heads[k], s->dn);
      int rc = 0;
      if (!c)
        rc = add_target_topology_entry(ld, s);
      else if (!sameSum(s->entryCheckSum, c->entryCheckSum) || !sameSum(s->entryCheckSumOp, c->entryCheckSumOp))
        rc = modify_target_topology_entry(ld, s, agmt, ctxDn, stop);
      // Returning here also means that no delete is attempted until the adds and modifies have
      // gone through.
      if (rc) return rc;
    }
  // Children before their parents.
  for (int k = 4; k >= 0; --k)
    for (replTopology* c = consumer->heads[k]; c; c = c->next)
      if (!findIn(supplier->heads[k], c->dn))
        if (int rc = delete_target_topology_entry(ld, c->dn)) return rc;
  return 0;
}
