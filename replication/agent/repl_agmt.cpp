// repl_agmt.cpp - the replication agreements: the record read from an
// agreement entry and its credentials entry, the consumer URL, look-ups,
// change marks and the duplicate checks.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "client/include/ldap_url.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {

// applyField matches this and the next OID against the values of
// orv-replicationexcludedcapability, ignoring case; a value equal to neither is logged and sets no
// bit.
const char kCapFiltered[] = "1.3.6.1.4.1.32473.1.32.4";
const char kCapDecoded[] = "1.3.6.1.4.1.32473.1.32.5";

// Replaces *field by a copy of v (null clears it); 90 when out of memory.
int setCopy(char** field, const char* v) {
  // The copy is made before the old string is freed, so when memory runs out the field keeps its
  // previous value, and v may even point at the string being replaced.
  char* copy = v ? strdup(v) : nullptr;
  if (v && !copy) return 90;
  free(*field);
  *field = copy;
  return 0;
}

// A normalised copy of a DN, or the normaliser's code.
int setNormalized(char** field, const char* v) {
  // A null v is normalised as the empty string. A missing descriptor counts as out of memory (90),
  // and on any error code the field stays as it was.
  ldap_escDN* d = dn_normalize_esc(v ? v : "");
  int rc = d ? d->errcode : 90;
  if (rc == 0) rc = setCopy(field, d->ndn);
  free_ldap_escDN(&d);
  return rc;
}

// Stores one attribute of the agreement entry in the record. A non-zero return stops the attribute
// loop in createReplAgmt and rejects the agreement; types not listed here return 0, so the entry's
// other attributes do no harm.
int applyField(replAgmt* ra, attr* a) {
  const char* t = a->a_type;
  const char* v = repl::firstValue(a);
  if (strcasecmp(t, "orv-replicaurl") == 0) return setCopy(&ra->url, v);
  if (strcasecmp(t, "orv-replicaconsumerid") == 0) {
    // The substitute applies only when the attribute is present without a usable value. If the
    // attribute is absent altogether, consumerId stays null, which is why getReplAgmtByTargetId
    // tests for that.
    if (!v || !*v) {
      debug("set_ReplAgmt_Field:replagmt consumerId has empty value - replaced with UNKNOWN\n");
      v = "UNKNOWN";
    }
    return setCopy(&ra->consumerId, v);
  }
  if (strcasecmp(t, "orv-replicacredentialsdn") == 0) return setNormalized(&ra->credentialsDn, v);
  if (strcasecmp(t, "orv-replicascheduledn") == 0) return setNormalized(&ra->scheduleDn, v);
  if (strcasecmp(t, "orv-replicationonhold") == 0) {
    // The flag is only ever set here: the record starts zeroed, so FALSE, any other text and a
    // missing attribute all mean not on hold.
    if (v && strcasecmp(v, "TRUE") == 0) ra->onHold = 1;
    return 0;
  }
  if (strcasecmp(t, "orv-replicationexcludedcapability") == 0) {
    // The values accumulate as bits: the first OID gives 0x8, the second 0x50, and an entry naming
    // both ends with 0x58.
    for (berval** b = a->a_vals; b && *b; ++b) {
      const char* cap = (*b)->bv_val;
      if (cap && strcasecmp(cap, kCapFiltered) == 0)
        ra->excludedCapabilities |= 0x8;
      else if (cap && strcasecmp(cap, kCapDecoded) == 0)
        ra->excludedCapabilities |= 0x10 | 0x40;
      else
        debug("set_ReplAgmt_Field: excluded capability [%s] ignored\n", cap ? cap : "");
    }
    return 0;
  }
  if (strcasecmp(t, "orv-replicaconsumerconnections") == 0) {
    // No range check here, and text that is not a number gives 0. For method 2,
    // initialize_replication raises a count below 1 to 1 and cuts one above REPL_MAX_CONNECTIONS
    // to that limit.
    ra->consumerConnections = v ? atoi(v) : 0;
    return 0;
  }
  if (strcasecmp(t, "orv-replicamethod") == 0) {
    // Any number is stored as read. At the agent's start only 1 and 2 are accepted, and another
    // value ends initialize_replication with 53, unless the agreement lies under CN=ORVPOLICIES,
    // where 1 is forced.
    ra->method = v ? atoi(v) : 0;
    return 0;
  }
  return 0;
}

void clearCreds(replAgmt* ra) {
  for (char** f : {&ra->bindDn, &ra->bindCredentials, &ra->keyFile, &ra->ra_keypwd, &ra->keyLabel}) {
    free(*f);
    *f = nullptr;
  }
}

// The lengths must agree before the text is compared, so a class name that merely begins with name
// does not match.
bool hasClass(attr* oc, const char* name) {
  size_t n = strlen(name);
  for (berval** v = oc ? oc->a_vals : nullptr; v && *v; ++v)
    if ((*v)->bv_val && (*v)->bv_len == n && strncasecmp((*v)->bv_val, name, n) == 0) return true;
  return false;
}

// Visits each agreement not marked deleted, in contexts not marked deleted, until f returns true,
// which ends the whole walk and not just the current context. With three levels, highestFirst
// visits 2, 1, 0. No lock is taken here, so f may lock ra_mutex or the context mutex itself.
template <typename F>
void forEachLive(_Backend* be, bool highestFirst, F f) {
  ReplInfoCB* cb = be ? be->be_replInfoCB : nullptr;
  if (!cb || !cb->replCtxts) return;
  for (int i = 0; i < cb->levels && i < REPL_CTXT_SLOTS; ++i) {
    int level = highestFirst ? cb->levels - 1 - i : i;
    for (replCtxt* c = static_cast<replCtxt*>(cb->replCtxts[level]); c; c = c->next) {
      if (c->deleted) continue;
      for (replAgmt* ra = c->agreements; ra; ra = ra->next)
        if (ra->ra_deleted == 0 && f(c, ra)) return;
    }
  }
}

}  // namespace

// The zeroed memory makes every pointer null and every flag off. The two defaults set here stay in
// force when the entry lacks the matching attributes.
replAgmt* newReplAgmt() {
  auto* ra = static_cast<replAgmt*>(calloc(1, sizeof(replAgmt)));
  if (!ra) return nullptr;
  ra->method = 1;
  ra->consumerConnections = 1;
  pthread_mutex_init(&ra->ra_mutex, nullptr);
  pthread_mutex_init(&ra->connectMutex, nullptr);
  pthread_cond_init(&ra->cond, nullptr);
  return ra;
}

// Releases what the record holds but not the record itself, which the caller frees afterwards as
// createReplAgmt does. Agents, schedule, filter and bind controls are left to
// do_replication_cleanup. No thread may still hold or wait on the mutexes and the condition.
void freeReplAgmt(replAgmt* ra) {
  if (!ra) return;
  delete ra->mtInFlight;
  ra->mtInFlight = nullptr;
  for (char* s : {ra->ra_dn, ra->ra_ctxt_dn, ra->consumerId, ra->ra_host, ra->bindDn, ra->bindCredentials,
                  ra->keyFile, ra->ra_keypwd, ra->keyLabel, ra->url, ra->credentialsDn, ra->scheduleDn,
                  ra->lastResultText, ra->lastResultAdditional, ra->changeLdif})
    free(s);
  pthread_mutex_destroy(&ra->ra_mutex);
  pthread_mutex_destroy(&ra->connectMutex);
  pthread_cond_destroy(&ra->cond);
}

// Builds a record from its entry, or returns null with everything released. The result is not yet
// in the context's list; insertReplAgmt links it.
replAgmt* createReplAgmt(replCtxt* ctxt, entry* e) {
  if (!ctxt || !e) {
    debug("createReplAgmt:replCtxt or entry is NULL!.\n");
    return nullptr;
  }
  if (ctxt->deleted) {
    debug("createReplAgmt:replCtxt has been deleted.\n");
    return nullptr;
  }
  replAgmt* ra = newReplAgmt();
  if (!ra) {
    debug("createReplAgmt:no memory for new ra.\n");
    return nullptr;
  }
  ra->eid = e->e_id;
  ra->ra_dn = e->e_dn ? strdup(e->e_dn) : nullptr;
  ra->ra_ctxt_dn = ra->ra_dn ? strdup(ctxt->name) : nullptr;
  int rc = ra->ra_dn && ra->ra_ctxt_dn ? 0 : 90;
  if (rc) debug(ra->ra_dn ? "createReplAgmt:no memory for ra_ctxt_dn.\n" : "createReplAgmt:no memory for ra_dn.\n");
  for (attr* a = e->e_attrs; rc == 0 && a; a = a->a_next)
    if (a->a_type) rc = applyField(ra, a);
  // The URL comes after the attributes because it is parsed from the field they filled. bindMethod
  // is still 0 at this point, so the scheme alone sets useSsl; external credentials, read next,
  // then turn it on even for an ldap URL.
  if (rc == 0) rc = getReplAgmtURL(ra);
  // A credentials entry that cannot be found or read still gives 0, so the agreement is created
  // without credentials. One of a wrong object class gives 1 and the agreement is dropped.
  if (rc == 0 && ra->credentialsDn) rc = getReplAgmtCreds(ra);
  if (rc) {
    freeReplAgmt(ra);
    free(ra);
    return nullptr;
  }
  ra->ctxt = ctxt;
  return ra;
}

// Appends under the context mutex, so the list keeps the order of insertion. If the context has
// been deleted, the record is left unlinked.
void insertReplAgmt(replCtxt* ctxt, replAgmt* ra) {
  if (!ctxt || !ra) return;
  pthread_mutex_lock(&ctxt->mutex);
  if (ctxt->deleted) {
    debug("insertReplAgmt:error: repl ctxt (%s) has been deleted\n", ctxt->name);
  } else {
    // Walking the address of the link covers the empty list too: tail then points at
    // ctxt->agreements itself.
    replAgmt** tail = &ctxt->agreements;
    while (*tail) tail = &(*tail)->next;
    *tail = ra;
    // deletionExit lowers this count under the same mutex when an agent ends on a deleted
    // agreement.
    ctxt->numAgreements++;
  }
  pthread_mutex_unlock(&ctxt->mutex);
}

// Finds a live agreement by DN. The returned record still belongs to the context's list, and the
// caller must not free it.
replAgmt* getReplAgmt(replCtxt* ctxt, const char* dn) {
  if (!ctxt || !dn) return nullptr;
  if (ctxt->deleted) {
    debug("getReplAgmt:error: repl ctxt (%s) has been deleted\n", ctxt->name);
    return nullptr;
  }
  // The agreement keeps its DN as written ("cn=x, cn=y"); callers pass
  // either form, so both are compared normalized.
  char* want = repl::normalize(dn);
  replAgmt* found = nullptr;
  for (replAgmt* ra = ctxt->agreements; ra && !found; ra = ra->next) {
    if (ra->ra_deleted != 0 || !ra->ra_dn) continue;
    // The text as written is tried first, which saves normalising the agreement's DN when both are
    // spelled alike and still works if dn itself could not be normalised.
    if (strcasecmp(ra->ra_dn, dn) == 0) {
      found = ra;
    } else if (want) {
      char* have = repl::normalize(ra->ra_dn);
      if (have && strcasecmp(have, want) == 0) found = ra;
      free(have);
    }
  }
  free(want);
  return found;
}

// The URL's scheme decides useSsl, except that external credentials keep
// it on: a change from ldaps to ldap must not leave the link encrypted in
// name only.
int getReplAgmtURL(replAgmt* ra) {
  // Only an empty or missing URL returns 21 to the caller, which makes createReplAgmt fail.
  if (!ra->url || !*ra->url) {
    free(ra->ra_host);
    ra->ra_host = nullptr;
    slapi_printmessage(5, 8, 120, ra->ra_dn ? ra->ra_dn : "");
    return 21;
  }
  LDAPURLDesc* d = nullptr;
  int rc = ldap_url_parse(ra->url, &d);
  if (rc != 0) {
    debug("getReplagmtURL: ldap_url_parse: rc=%d\n", rc);
    rc = 21;
  } else {
    // The old host goes only once the new URL has parsed; a URL that does not parse leaves host,
    // port and useSsl as they were.
    free(ra->ra_host);
    ra->ra_host = nullptr;
    if (!d->lud_host || !*d->lud_host) {
      rc = 21;
    } else if (!(ra->ra_host = strdup(d->lud_host))) {
      rc = 90;
    } else {
      ra->port = d->lud_port;
      ra->useSsl = strncasecmp(ra->url, "ldaps", 5) == 0 || ra->bindMethod == 3 ? 1 : 0;
    }
  }
  // The mark is cleared whether or not the URL was usable; the schedule, credentials and filter
  // marks stay.
  ra->changed &= ~static_cast<unsigned>(RA_CHANGED_URL);
  if (d) ldap_free_urldesc(d);
  if (rc != 0 && rc != 90) slapi_printmessage(5, 8, 120, ra->ra_dn ? ra->ra_dn : "");
  // A URL that does not parse or has no host is reported with message 120 but returned as 0, so
  // the agreement is kept; running out of memory is passed on.
  return rc == 21 ? 0 : rc;
}

// Reads the bind method and its fields from the credentials entry. A failed search or an empty
// result logs a message and returns 0 early, keeping the earlier credentials and leaving the
// changed mark set.
int getReplAgmtCreds(replAgmt* ra) {
  if (!ra->credentialsDn) return 32;
  // Scope 0 is a base search, so only the credentials entry itself is read, not anything below it.
  slapi_pblock* res = slapi_search_internal(ra->credentialsDn, 0, "objectclass=*", nullptr, nullptr, 0);
  if (!res) return 1;
  const char* dn = ra->ra_dn ? ra->ra_dn : "";
  int rc = 1;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  int n = 0;
  entry** es = nullptr;
  if (rc != 0) {
    slapi_printmessage(5, 2, 3, ra->credentialsDn, dn);
    repl::freeResult(res);
    return 0;
  }
  slapi_pblock_get(res, SLAPI_NENTRIES, &n);
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  if (n == 0) {
    slapi_printmessage(5, 2, 46, ra->credentialsDn, dn);
    repl::freeResult(res);
    return 0;
  }
  if (!es || !es[0]) {
    slapi_printmessage(5, 2, 47, ra->credentialsDn, dn);
    rc = 32;
  } else {
    entry* e = es[0];
    attr* oc = attr_find(e, "objectclass", 0, nullptr);
    // Copies one value into a field. If the value is missing, the field keeps what it had, or is
    // cleared when clearMissing is set.
    auto take = [&](const char* type, char** field, bool clearMissing) {
      attr* a = attr_find(e, type, 0, nullptr);
      const char* v = repl::firstValue(a);
      if (v) return setCopy(field, v);
      if (clearMissing) setCopy(field, nullptr);
      return 0;
    };
    if (hasClass(oc, "orv-replicationCredentialsSimple")) {
      ra->bindMethod = 1;
      rc = take("replicabinddn", &ra->bindDn, false);
      if (rc == 0) rc = take("replicacredentials", &ra->bindCredentials, false);
    } else if (hasClass(oc, "orv-replicationCredentialsKerberos")) {
      ra->bindMethod = 2;
      rc = take("replicabinddn", &ra->bindDn, true);
      if (rc == 0) rc = take("replicacredentials", &ra->bindCredentials, true);
    } else if (hasClass(oc, "orv-replicationCredentialsExternal")) {
      // SASL EXTERNAL takes the identity from the certificate of the TLS link, so this method
      // needs an encrypted connection whatever the URL's scheme says.
      ra->useSsl = 1;
      ra->bindMethod = 3;
      debug("getReplAgmtCreds: bind method = SASL EXTERNAL\n");
      rc = take("orv-replicakeyfile", &ra->keyFile, false);
      if (rc == 0) rc = take("orv-replicakeypwd", &ra->ra_keypwd, false);
      if (rc == 0) rc = take("orv-replicakeylabel", &ra->keyLabel, false);
      // The server's key file stands in only when no key file is known. Its password is taken with
      // it, replacing any read from the entry, since a password belongs to its file; a label from
      // the entry is kept.
      if (rc == 0 && !ra->keyFile && gSocketConfig.keyRingFile) {
        debug("getReplAgmtCreds: Using server's key database file and password for external binds\n");
        rc = setCopy(&ra->keyFile, gSocketConfig.keyRingFile);
        if (rc == 0) rc = setCopy(&ra->ra_keypwd, gSocketConfig.keyRingPassword);
        if (rc == 0 && !ra->keyLabel && gSocketConfig.certLabel) {
          debug("getReplAgmtCreds: Using server's key label for external binds\n");
          rc = setCopy(&ra->keyLabel, gSocketConfig.certLabel);
        }
      }
    } else {
      debug("getReplAgmtCreds:object dn=%s is not a cred object=\n", ra->credentialsDn);
      slapi_printmessage(5, 2, 4, ra->credentialsDn, dn);
      rc = 1;
    }
  }
  // The fields hold copies by now, so the search result and the entry in it can go.
  repl::freeResult(res);
  if (rc == 0)
    ra->changed &= ~static_cast<unsigned>(RA_CHANGED_CREDS);
  else
    clearCreds(ra);
  return rc;
}

// Wakes an agent wherever it waits: on its own condition or on its context's. The mark is set
// before either mutex is taken, so an agent about to wait either sees it or is already waiting
// when the broadcast comes. The mutexes are taken one after the other, never nested.
void activateReplica(replAgmt* ra) {
  if (!ra) return;
  __atomic_store_n(&ra->wakeMark, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_lock(&ra->ra_mutex);
  pthread_cond_broadcast(&ra->cond);
  pthread_mutex_unlock(&ra->ra_mutex);
  if (replCtxt* c = ra->ctxt) {
    pthread_mutex_lock(&c->mutex);
    pthread_cond_broadcast(&c->cond);
    pthread_mutex_unlock(&c->mutex);
  }
}

// Marks each live agreement that refers to the given schedule or credentials entry. The fields
// hold normalised DNs and only case is ignored here, so dn must come normalised. The result is 0
// even when nothing matched, and 1 only for another attribute.
int markReplAgmtChanged(_Backend* be, const char* attribute, const char* dn) {
  int rc = 0;
  const bool schedule = attribute && strcasecmp(attribute, "orv-replicascheduledn") == 0;
  const bool creds = attribute && strcasecmp(attribute, "orv-replicacredentialsdn") == 0;
  if (!schedule && !creds) {
    debug("markReplAgmtChanged: Wrong attr type.\n");
    return 1;
  }
  forEachLive(be, true, [&](replCtxt*, replAgmt* ra) {
    pthread_mutex_lock(&ra->ra_mutex);
    const char* mine = schedule ? ra->scheduleDn : ra->credentialsDn;
    bool hit = mine && dn && strcasecmp(mine, dn) == 0;
    if (hit) ra->changed |= schedule ? RA_CHANGED_SCHEDULE : RA_CHANGED_CREDS;
    if (hit) pthread_cond_signal(&ra->cond);
    pthread_mutex_unlock(&ra->ra_mutex);
    // Several agreements may share one entry, so the walk goes on after a hit.
    return false;
  });
  return rc;
}

int markAllReplAgmtChanged(_Backend* be, int marks) {
  forEachLive(be, false, [&](replCtxt*, replAgmt* ra) {
    ra->changed |= static_cast<unsigned>(marks);
    // An agent's waiting time was worked out from the old schedule, so it is woken to build the
    // new one in check_schedule. The test is for equality: marks combined with others wake nobody.
    if (marks == RA_CHANGED_SCHEDULE) activateReplica(ra);
    return false;
  });
  return 0;
}

bool checkReplAgmtForCredsDn(_Backend* be, const char* dn) {
  bool found = false;
  forEachLive(be, false, [&](replCtxt*, replAgmt* ra) {
    // Overwritten at each agreement, yet right at the end, because the first true stops the walk.
    found = ra->credentialsDn && dn && strcasecmp(ra->credentialsDn, dn) == 0;
    return found;
  });
  return found;
}

bool checkReplAgmtForConsumerId(_Backend* be, const char* agreementDn, const char* url) {
  replCtxt* c = getReplCtxtByEntry(be, agreementDn);
  if (!c || c->deleted || !repl::underOwnSubentry(c, agreementDn)) return false;
  for (replAgmt* ra = c->agreements; ra; ra = ra->next)
    if (ra->ra_deleted == 0 && ra->url && url && strcasecmp(ra->url, url) == 0) {
      debug("checkReplAgmtConsumerId: dup consumerId.\n");
      slapi_printmessage(5, 2, 10, agreementDn);
      return true;
    }
  return false;
}

// The same URL test over the live agreements of all contexts, without message 10.
bool checkAllReplAgmtForConsumerId(_Backend* be, const char* url) {
  bool found = false;
  forEachLive(be, false, [&](replCtxt*, replAgmt* ra) {
    found = ra->url && url && strcasecmp(ra->url, url) == 0;
    return found;
  });
  if (found) debug("checkAllReplAgmtForConsumerId: dup consumerId.\n");
  return found;
}

// Links the caller's node itself, not a copy, so it must stay allocated while queued.
void insertUpdateQueue(replAgmt* ra, replQueueNode* node) {
  if (!ra || !node) return;
  pthread_mutex_lock(&ra->ra_mutex);
  node->next = nullptr;
  // A null tail stands for an empty queue, so whoever removes the last node must reset the tail as
  // well as the head.
  if (ra->updateQueueTail)
    ra->updateQueueTail->next = node;
  else
    ra->updateQueueHead = node;
  ra->updateQueueTail = node;
  debug("UpdateQueue:\n");
  for (replQueueNode* n = ra->updateQueueHead; n; n = n->next) debug("id=%u ", n->changeId);
  pthread_mutex_unlock(&ra->ra_mutex);
}

// Lists the entry IDs of agreements with this consumer ID in a new array that the caller frees.
// Missing arguments give 0 with a null array, lack of memory gives 90.
int getReplAgmtByTargetId(replCtxt* ctxt, const char* consumerId, uint32_t** eids) {
  if (eids) *eids = nullptr;
  if (!ctxt || !consumerId || !eids) return 0;
  // Held over both passes, so the count from the first still fits when the second fills the array.
  pthread_mutex_lock(&ctxt->mutex);
  size_t n = 0;
  for (replAgmt* ra = ctxt->agreements; ra && ra->ra_deleted == 0; ra = ra->next)
    if (ra->consumerId && strcasecmp(ra->consumerId, consumerId) == 0) ++n;
  // The extra zeroed element ends the list: matches 7 and 9 give {7, 9, 0}, and no match gives {0}
  // rather than null.
  auto* out = static_cast<uint32_t*>(calloc(n + 1, sizeof(uint32_t)));
  if (out) {
    size_t i = 0;
    for (replAgmt* ra = ctxt->agreements; ra && ra->ra_deleted == 0 && i < n; ra = ra->next)
      if (ra->consumerId && strcasecmp(ra->consumerId, consumerId) == 0) out[i++] = ra->eid;
  }
  pthread_mutex_unlock(&ctxt->mutex);
  if (!out) return 90;
  *eids = out;
  return 0;
}
