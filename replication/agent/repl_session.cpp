// repl_session.cpp - what a consumer can take: its capability bits, read
// from its root DSE, and the agreement's filter set from them and from
// the capabilities the agreement excludes.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "client/include/ldap_session.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"

#include "replication/include/repl_session.h"
#include "replication/include/replica.h"

const char* const SUPPORTED_ATTR_NAME = "orv-supportedcapabilities";
const char* const SERVER_ID_ATTR_NAME = "orv-serverid";

namespace {

struct Capability {
  unsigned bit;
  const char* oid;
};
// Serves both directions: the OIDs announced for this server as a consumer, and the bits set for
// the OIDs a consumer lists. A new row therefore also announces the capability.
const Capability kCapabilities[] = {
    {REPL_CAP_TOPOLOGY, "1.3.6.1.4.1.32473.1.32.1"},       {REPL_CAP_ENTRY_UUID, "1.3.6.1.4.1.32473.1.32.3"},
    {REPL_CAP_POLICY_ENTRIES, "1.3.6.1.4.1.32473.1.32.18"}, {REPL_CAP_AES, "1.3.6.1.4.1.32473.1.32.39"},
    {REPL_CAP_ACCOUNT_LOCK, "1.3.6.1.4.1.32473.1.32.54"},   {REPL_CAP_CONTROL_27, "1.3.6.1.4.1.32473.1.32.52"},
    {REPL_CAP_MULTI_THREADED, "1.3.6.1.4.1.32473.1.32.42"}, {REPL_CAP_POLICY_TOPOLOGY, "1.3.6.1.4.1.32473.1.32.44"},
};

enum Kind { OBJECTCLASS, ATTRIBUTE, CONTROL };

// One rule: names that a set bit allows (consumer) or excludes (agreement).
struct Rule {
  unsigned bit;
  Kind kind;
  // Ends with a null pointer, at which apply stops; a list without it would be read past its end.
  const char* const* names;
};

// Most lists give the name and the OID as separate entries, and each is handed to the filter.
const char* const kTopologyClasses[] = {"orv-replicationcontext", "1.3.6.1.4.1.32473.1.6.484", nullptr};
const char* const kEntryUuid[] = {"orv-entryuuid", "1.3.6.1.4.1.32473.1.4.1780", nullptr};
const char* const kAccountLock[] = {"orv-pwdaccountlocked", nullptr};
const char* const kControl27[] = {"1.3.6.1.4.1.32473.1.10.27", nullptr};
const char* const kMultiThreaded[] = {"orv-replicamethod", "1.3.6.1.4.1.32473.1.4.3150",
                                      "orv-replicaconsumerconnections", "1.3.6.1.4.1.32473.1.4.3151", nullptr};
const Rule kConsumerRules[] = {
    {REPL_CAP_TOPOLOGY, OBJECTCLASS, kTopologyClasses}, {REPL_CAP_ENTRY_UUID, ATTRIBUTE, kEntryUuid},
    {REPL_CAP_ACCOUNT_LOCK, ATTRIBUTE, kAccountLock},   {REPL_CAP_CONTROL_27, CONTROL, kControl27},
    {REPL_CAP_MULTI_THREADED, ATTRIBUTE, kMultiThreaded},
};

const char* const kAclAttributes[] = {"orv-effectiveacl",     "1.3.6.1.4.1.32473.1.4.2444",
                                      "orv-filteraclentry",   "1.3.6.1.4.1.32473.1.4.2443",
                                      "orv-filteraclinherit", "1.3.6.1.4.1.32473.1.4.2445", nullptr};
// orv-pwdaccountlocked is also in kAccountLock, so the consumer rules and the agreement rules both
// act on it in the same filter.
const char* const kPolicyStateAttributes[] = {
    "pwdchangedtime",      "1.3.6.1.4.1.42.2.27.8.1.16", "pwdaccountlockedtime", "1.3.6.1.4.1.42.2.27.8.1.17",
    "pwdexpirationwarned", "1.3.6.1.4.1.42.2.27.8.1.18", "pwdfailuretime",       "1.3.6.1.4.1.42.2.27.8.1.19",
    "pwdhistory",          "1.3.6.1.4.1.42.2.27.8.1.20", "pwdgraceusetime",      "1.3.6.1.4.1.42.2.27.8.1.21",
    "pwdreset",            "1.3.6.1.4.1.42.2.27.8.1.22", "orv-pwdaccountlocked", nullptr};
// These bits are tested against excludedCapabilities, not against what the consumer supports.
// entry_acceptable tests 0x10 there as well, to hold back whole changes flagged as password
// policy.
const Rule kAgreementRules[] = {
    {0x8, ATTRIBUTE, kAclAttributes},
    {0x10, ATTRIBUTE, kPolicyStateAttributes},
};

// Works both ways: with exclude false the names are taken out of the filter again, so running the
// rules after the bits change also undoes earlier exclusions.
void apply(ReplFilteredTypes* f, const Rule& r, bool exclude) {
  for (const char* const* n = r.names; *n; ++n) {
    switch (r.kind) {
      case OBJECTCLASS: exclude ? f->addObjectclass(*n) : f->removeObjectclass(*n); break;
      case ATTRIBUTE: exclude ? f->addAttribute(*n) : f->removeAttribute(*n); break;
      case CONTROL: exclude ? f->addControl(*n) : f->removeControl(*n); break;
    }
  }
}

}  // namespace

// The match is exact; a null or unknown OID gives 0, which adds nothing when the bits are
// combined.
unsigned replCapabilityBit(const char* oid) {
  if (!oid) return 0;
  for (const Capability& c : kCapabilities)
    if (strcmp(oid, c.oid) == 0) return c.bit;
  return 0;
}

void replRegisterConsumerCapabilities() {
  // What this server takes as a consumer, announced in its root DSE.
  for (const Capability& c : kCapabilities)
    if (slapi_set_supported_feature_enabled(c.oid, 1) != 0)
      repl::debug("replRegisterConsumerCapabilities: %s not registered\n", c.oid);
}

// Repeated values do no harm, and a null list gives 0, the same as a consumer that lists nothing
// known here.
unsigned replCapabilityBits(char** values) {
  unsigned bits = 0;
  for (char** v = values; v && *v; ++v) bits |= replCapabilityBit(*v);
  return bits;
}

// A clear bit excludes the names, so with supportedCapabilities at 0 every consumer rule excludes.
void set_filters_based_on_consumer(replAgmt* ra) {
  for (const Rule& r : kConsumerRules) apply(ra->filter, r, (ra->supportedCapabilities & r.bit) == 0);
}

// The opposite sense to the consumer rules: here a set bit excludes the names.
void set_filters_based_on_agreement(replAgmt* ra) {
  for (const Rule& r : kAgreementRules) apply(ra->filter, r, (ra->excludedCapabilities & r.bit) != 0);
}

// URL and credential changes reach the connections before the next bind.
// The topology refresh sets the change bits from host worker threads,
// hence the agreement's mutex around the bookkeeping.
void check_agreement(replAgmt* ra) {
  // Without the lock nothing is touched, and the change bits stay set for a later call.
  int rc = pthread_mutex_lock(&ra->ra_mutex);
  if (rc != 0) {
    repl::debug("check_agreement: lock failed rc=%d\n", rc);
    return;
  }
  // Held between 1 and REPL_MAX_CONNECTIONS, so the loops below cover at least connection 0 and
  // stay within the limit.
  int n = ra->connectionsInForce < 1 ? 1 : ra->connectionsInForce > REPL_MAX_CONNECTIONS ? REPL_MAX_CONNECTIONS
                                                                                           : ra->connectionsInForce;
  // Read before getReplAgmtCreds runs and before the states are cleared below; connection 0 stands
  // for all of them in the test for a certificate bind.
  int keptBindState = ra->bindState[0];
  if (ra->changed & RA_CHANGED_URL) {
    for (int i = 0; i < n; ++i) ra->needConnect[i] = 1;
    getReplAgmtURL(ra);
  }
  if (ra->changed & RA_CHANGED_CREDS) {
    getReplAgmtCreds(ra);
    // A certificate identity goes with the session: it must be opened again.
    if (keptBindState == 3)
      for (int i = 0; i < n; ++i) ra->needConnect[i] = 1;
    // New credentials make every connection in force bind again. This also leaves none bound, so
    // the block below drops what was learned from the consumer.
    for (int i = 0; i < n; ++i) ra->bindState[i] = 0;
  }
  bool bound = false;
  for (int i = 0; i < n; ++i) bound = bound || ra->bindState[i] != 0;
  // What was learned from the consumer holds only while some connection is bound. Once cleared,
  // entry_acceptable refuses changes that need a capability bit, and get_data_for_change decodes
  // the filtered passwords because cryptoMatched is 0.
  if (!bound) {
    ra->supportedCapabilities = 0;
    ra->cryptoMatched = 0;
    ldap_controls_free(ra->bindControls);
    // Cleared so that the next unbound pass does not free the same controls twice.
    ra->bindControls = nullptr;
  }
  rc = pthread_mutex_unlock(&ra->ra_mutex);
  if (rc != 0) slapi_printmessage(0, 8, 97, rc);
}

namespace {
// A filter value with the filter's special characters escaped: a server
// ID is configuration text, not filter syntax.
std::string filterValue(const char* v) {
  // Each special character becomes a backslash and two hex digits, so a*b turns into a\2ab. The
  // backslash itself has to be among them, or it would be read as the start of an escape.
  std::string out;
  for (const char* p = v; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '*' || c == '(' || c == ')' || c == '\\') {
      // Room for the backslash, two digits and the terminating null.
      char hex[4];
      snprintf(hex, sizeof hex, "\\%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

// Looks in the subtree of the agreement's context for a gateway entry with the consumer's server
// ID. Missing data and failed searches also give false, so false does not prove that the consumer
// is no gateway.
extern "C" bool is_gateway(replAgmt* ra) {
  if (!ra || !ra->ra_ctxt_dn || !ra->consumerId) return false;
  std::string filter = "(&(OBJECTCLASS=ORV-REPLICAGATEWAY)(ORV-REPLICASERVERID=" + filterValue(ra->consumerId) + "))";
  slapi_pblock* res = slapi_search_internal(ra->ra_ctxt_dn, 2, filter.c_str(), repl::manageDsaItControls, nullptr, 0);
  if (!res) {
    repl::debug("is_gateway: no result of the search below %s\n", ra->ra_ctxt_dn);
    return false;
  }
  int rc = 1;
  // Stays 0 when the search fails, which makes the answer false.
  int count = 0;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  if (rc == 0)
    slapi_pblock_get(res, SLAPI_NENTRIES, &count);
  else
    repl::debug("is_gateway: the search below %s failed rc=%d\n", ra->ra_ctxt_dn, rc);
  repl::freeResult(res);
  return count != 0;
}

// Finds the server type that is_update_to_be_sent takes as its kind. It also zeroes the change
// bits, so check_agreement must have acted on them first; otherwise a new URL or new credentials
// would go unnoticed.
replication_server_types check_consumer(replAgmt* ra) {
  replication_server_types kind = is_gateway(ra) ? REPL_SERVER_GATEWAY : REPL_SERVER_NON_GATEWAY;
  ra->changed = 0;
  return kind;
}
