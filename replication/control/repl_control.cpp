// repl_control.cpp - the control requests on one server: quiescing a
// context, and suspending, resuming or triggering its agreements.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <string>
#include <vector>

#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_control.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

constexpr const char* kQuiesceOid = "1.3.6.1.4.1.32473.1.12.19";
constexpr const char* kAgmtControlOid = "1.3.6.1.4.1.32473.1.12.16";
// The request handlers' message buffers must have exactly this size, because setControlMessage
// gets only a pointer and bounds its write by repl::kControlMessageSize.
constexpr size_t kMessageSize = repl::kControlMessageSize;

using repl::auditControlText;
using repl::sendControlResponse;

// The request's audit record: the action and the DN as received.
int audit_str_repl_quiesce(slapi_pblock* pb, const char* dn, int flag) {
  // Auditing switched off counts as success. A missing DN gives 89 and a failed allocation 90, but
  // the handlers here ignore these codes, so a failed audit does not stop a request.
  if (slapi_is_audit_extop_on() != 1) return 0;
  if (!dn) return 89;
  char* text = nullptr;
  if (asprintf(&text, "Action: %s\nContext DN: %s", flag ? "Quiesce" : "Unquiesce", dn) < 0) return 90;
  return auditControlText(pb, text);
}

int audit_str_repl_control_repl_req(slapi_pblock* pb, int action, int scope, const berval* dn) {
  if (slapi_is_audit_extop_on() != 1) return 0;
  if (!dn) return 89;
  static const char* const kActions[] = {"Suspend", "Resume", "ReplNow"};
  static const char* const kScopes[] = {"Single", "All"};
  // The range check keeps the table lookup in bounds: the caller passes -1 for a value it does not
  // recognise, and the record then reads "Unknown".
  const char* a = action >= 0 && action <= 2 ? kActions[action] : "Unknown";
  const char* sc = scope >= 0 && scope <= 1 ? kScopes[scope] : "Unknown";
  char* text = nullptr;
  // A berval carries its own length and need not end in a NUL, so the precision bounds the print.
  if (asprintf(&text, "Action: %s\nScope: %s\nDN: %.*s", a, sc, static_cast<int>(dn->bv_len),
               dn->bv_val ? dn->bv_val : "") < 0)
    return 90;
  return auditControlText(pb, text);
}

void setMessage(char* buf, const char* text) { repl::setControlMessage(buf, text); }

// Puts the agreement on hold (action 0) or takes it off hold through its
// entry; the in-memory flag follows only a stored change.
int suspend_resume_repl(replAgmt* ra, int action) {
  // Only action 0 suspends; any other value takes the agreement off hold, which is why the
  // rollback below can pass 1.
  const int hold = action == 0 ? 1 : 0;
  // The modify structures take non-const pointers, so the type and both values are writable local
  // arrays. They only have to live until the internal modify returns.
  char type[] = "orv-replicationonhold";
  char text[] = "FALSE";
  char yes[] = "TRUE";
  // The lengths leave out the terminating NUL and must match the text chosen beside them: 4 for
  // TRUE, 5 for FALSE.
  berval v{hold ? 4u : 5u, hold ? yes : text};
  berval* vals[] = {&v, nullptr};
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
  mod.mod_type = type;
  mod.mod_bvalues = vals;
  LDAPMod* mods[] = {&mod, nullptr};
  slapi_pblock* res = nullptr;
  {
    // While this guard lives, isOwnUpdate answers true on this thread for the internal modify of
    // this DN. The inner block ends the guard before the result is examined.
    repl::OwnUpdate own(ra->ra_dn);
    res = slapi_modify_internal(ra->ra_dn, mods, nullptr, 0);
  }
  if (!res) return 1;
  // Starts as a failure, so a result code that cannot be read is not taken for a stored change.
  int rc = 1;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_destroy(res);
  if (rc == 0) ra->onHold = hold;
  return rc;
}

}  // namespace

namespace repl {

namespace {
// The normalised DN of this thread's own update in progress, or null.
thread_local const char* t_ownUpdate = nullptr;
// t_ownUpdate for a guard covering every entry.
const char kAnyEntry[] = "";
}  // namespace

// Marks a DN as being updated by this thread and remembers the mark it replaces, so guards can
// nest. The thread-local points into this object's own string, so guards must end in reverse order
// of their creation. If the DN cannot be normalised, the outer mark stays in force.
OwnUpdate::OwnUpdate(const char* dn) : ndn_(normalize(dn)), outer_(t_ownUpdate) {
  if (ndn_) t_ownUpdate = ndn_;
}

// Covers internal operations on whatever entry they target; with no DN of its own, the
// destructor's free gets null, which does nothing.
OwnUpdate::OwnUpdate() : ndn_(nullptr), outer_(t_ownUpdate) { t_ownUpdate = kAnyEntry; }

// Puts the outer mark back before freeing the string, so the thread-local is not left pointing at
// freed memory.
OwnUpdate::~OwnUpdate() {
  t_ownUpdate = outer_;
  free(ndn_);
}

// Tells whether an operation comes from the guarded update on this thread. Only internal
// operations with a parameter block qualify, so a client's change to the same DN is not mistaken
// for it.
bool isOwnUpdate(Operation* op) {
  if (!t_ownUpdate || !op || op->o_internal != 1 || !op->o_pb) return false;
  // Compares addresses, not text: the marker is recognised by being this very array, and the
  // target DN is then not looked up.
  if (t_ownUpdate == kAnyEntry) return true;
  char* target = nullptr;
  if (slapi_pblock_get(op->o_pb, SLAPI_TARGET_DN, &target) != 0 || !target) return false;
  return strcasecmp(target, t_ownUpdate) == 0;
}

// The outcome inside an extended response whose own result is 0: "{is}",
// or "{iss}" with a third text. False when the value could not be built.
bool sendControlResponse(slapi_pblock* pb, Connection* conn, Operation* op, const char* oid, int result,
                         const char* message, const char* third) {
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return false;
  berval* value = nullptr;
  // The reply has a third element whenever the pointer is non-null, even for an empty text. The
  // quiesce handler passes null and gets the short form; the agreement handler passes a string's
  // c_str() and so gets the long one.
  const int printed = third ? ber_printf(ber, "{iss}", result, message ? message : "", third)
                            : ber_printf(ber, "{is}", result, message ? message : "");
  // Flattening makes a separate copy of the encoded bytes, so the element and the value are each
  // freed on the success path.
  if (printed < 0 || ber_flatten(ber, &value) != 0) {
    ber_free(ber, 1);
    return false;
  }
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
  if (conn && conn->c_send_ldap_result_ext) conn->c_send_ldap_result_ext(conn, op, 0, oid, value);
  ber_free(ber, 1);
  ber_bvfree(value);
  return true;
}

void setControlMessage(char* buf, const char* text) {
  const int n = snprintf(buf, kControlMessageSize, "%s", text ? text : "");
  // snprintf returns the length the full text needed without its NUL, so a return equal to the
  // buffer size already means the last character was cut. The message reports n + 1, the size that
  // would have sufficed.
  if (n >= static_cast<int>(kControlMessageSize)) slapi_printmessage(5, 8, 85, n + 1, static_cast<int>(kControlMessageSize));
}

BerElement* openControlRequest(slapi_pblock* pb) {
  berval* in = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &in) != 0 || !in) return nullptr;
  return ber_init2(in);
}

// Copies by length, so the string outlives the berval; a null berval or null data gives an empty
// string.
std::string valueText(const berval* v) { return v && v->bv_val ? std::string(v->bv_val, v->bv_len) : std::string(); }

// Decodes a number and two texts, hands them to the audit callback and copies them out. Returns 2
// without a request value and 84 when decoding fails; in both cases the two strings stay untouched
// and nothing is audited.
int readActionAndTexts(slapi_pblock* pb, long* action, std::string* first, std::string* second, ActionAudit audit) {
  BerElement* ber = openControlRequest(pb);
  if (!ber) return 2;
  berval* one = nullptr;
  berval* two = nullptr;
  const bool decoded = ber_scanf(ber, "{iOO}", action, &one, &two) != LBER_ERROR;
  ber_free(ber, 1);
  if (decoded) {
    audit(pb, *action, one, two);
    *first = valueText(one);
    *second = valueText(two);
  }
  // Freed on the failure path too, since decoding may have allocated the first value before it
  // stopped at a later one.
  if (one) ber_bvfree(one);
  if (two) ber_bvfree(two);
  return decoded ? 0 : 84;
}

// Reads two numbers and a DN in either order: dnLast expects the DN after both numbers, otherwise
// it sits between them. The callback sees the raw values once they are decoded, and its refusal
// turns into 2. The DN is copied out only on success.
int readNumbersAndDn(slapi_pblock* pb, bool dnLast, long* a, long* b, std::string* dn,
                     const std::function<bool(long, long, const berval*)>& auditAndCheck) {
  BerElement* ber = openControlRequest(pb);
  if (!ber) return 2;
  berval* value = nullptr;
  const bool decoded = (dnLast ? ber_scanf(ber, "{iiO}", a, b, &value) : ber_scanf(ber, "{iOi}", a, &value, b)) !=
                       LBER_ERROR;
  ber_free(ber, 1);
  int rc = decoded ? 0 : 84;
  if (decoded && !auditAndCheck(*a, *b, value)) rc = 2;
  if (rc == 0) *dn = valueText(value);
  if (value) ber_bvfree(value);
  return rc;
}

// On 0 the caller owns *esc and must free it. On another code nothing is left to free, so callers
// can return at once; the code is read before the structure that holds it goes.
int normalizeControlDn(const char* dn, ldap_escDN** esc) {
  *esc = dn_normalize_esc(dn);
  if (!*esc) return 90;
  const int code = (*esc)->errcode;
  if (code != 0) free_ldap_escDN(esc);
  return code;
}

// Resolves a DN step by step to back end, context and agreement, and the first step that fails
// sets both result and text. Authority is checked once the context is known but before the
// agreement is looked up, so an unauthorised caller gets the authority error whether or not the
// agreement exists. An agreement marked deleted counts as absent. On success the message is left
// alone.
int findRequestAgreement(const char* ndn, Connection* conn, Operation* op, const AgreementTexts& texts, _Backend** be,
                         replCtxt** ctxt, replAgmt** ra, char* message) {
  *ctxt = nullptr;
  *ra = nullptr;
  _Backend* found = *be = select_backend(ndn);
  int result = 0;
  const char* text = nullptr;
  if (!found) {
    result = 32;
    text = ldap_err2string(32);
  } else if (!found->be_replInfoCB) {
    result = 53;
    text = texts.noReplication;
  } else if (!(*ctxt = getReplCtxtByEntry(found, ndn))) {
    result = 32;
    text = texts.noContext;
  } else if ((result = replExtopCheckAuthority(found, conn, op, *ctxt)) != 0) {
    text = ldap_err2string(result);
  } else if (!(*ra = getReplAgmt(*ctxt, ndn)) || (*ra)->ra_deleted) {
    *ra = nullptr;
    result = 32;
    text = texts.noAgreement;
  }
  if (text) setControlMessage(message, text);
  return result;
}

// Takes over the text, which must come from malloc: it is freed here when the audit call fails, so
// callers must not touch it afterwards.
int auditControlText(slapi_pblock* pb, char* text) {
  if (!text) return 90;
  int rc = slapi_audit_extop(pb, text);
  if (rc != 0) free(text);
  return rc;
}

}  // namespace repl

// Returns 257 when the context is already in the requested state, which the request handler turns
// into its own message. Only 0 and 2 are ever set here; from another state either request goes
// through.
extern "C" int quiesce_context_direct(replCtxt* ctxt, int flag) {
  if (flag) {
    if (ctxt->quiesceState == 2) return 257;
    ctxt->quiesceState = 2;
    return 0;
  }
  if (ctxt->quiesceState == 0) return 257;
  ctxt->quiesceState = 0;
  return 0;
}

// Undecodable requests return a plain code at once. After decoding, each check in the chain sets
// result and message, and a single response at the end carries them; -1 is returned once that
// response is built.
int repl_quiesce_req(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("repl_quiesce_req: entry\n");
  BerElement* ber = repl::openControlRequest(pb);
  if (!ber) return 2;
  int flag = 0;
  char* dn = nullptr;
  if (ber_scanf(ber, "{ba}", &flag, &dn) == LBER_ERROR) {
    ber_free(ber, 1);
    // The DN may already be allocated when a later part fails to decode; if it is not, dn is still
    // null and free does nothing.
    free(dn);
    return 84;
  }
  ber_free(ber, 1);
  // Recorded before the DN or the authority is checked, so refused requests are audited as well.
  audit_str_repl_quiesce(pb, dn, flag);
  ldap_escDN* esc = dn_normalize_esc(dn);
  free(dn);
  char message[kMessageSize] = "";
  int result = 0;
  replCtxt* ctxt = nullptr;
  _Backend* be = nullptr;
  if (!esc) {
    result = 1;
    setMessage(message, "Operations error - repl_quiesce_req: dn_normalize_esc returned NULL");
  } else if (esc->errcode != 0) {
    result = 1;
    snprintf(message, sizeof message, "Operations error - repl_quiesce_req: dn_normalize_esc returned %d",
             esc->errcode);
  } else if (!(be = select_backend(esc->ndn))) {
    result = 32;
    setMessage(message, ldap_err2string(32));
  } else if (!be->be_replInfoCB) {
    result = 53;
    setMessage(message, "Backend does not replicate.");
  } else if (!(ctxt = getReplCtxt(be, esc->ndn))) {
    result = 53;
    setMessage(message, "Dn is not a replication context.");
  } else if ((result = replExtopCheckAuthority(be, conn, op, ctxt)) == 0) {
    result = quiesce_context_direct(ctxt, flag);
    if (result == 257)
      snprintf(message, sizeof message, "Replication context is already %s.", flag ? "quiesced" : "unquiesced");
    else
      setMessage(message, ldap_err2string(result));
  }
  free_ldap_escDN(&esc);
  int rc = sendControlResponse(pb, conn, op, kQuiesceOid, result, message, nullptr) ? -1 : result;
  debug("repl_quiesce_req: exit result=%d\n", result);
  return rc;
}

// Actions are 0 suspend, 1 resume and 2 replicate now; scope 0 takes one agreement's DN, scope 1 a
// context's DN and works on its whole agreement list. Suspending is undone if it fails part way,
// and agents are woken only after the loop ends without an error.
int repl_control_repl_req(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("repl_control_repl_req: entry\n");
  long wideAction = 0, wideScope = 0;  // the reader's integers are long
  int action = -1, scope = -1;
  std::string dn;
  if (int code = repl::readNumbersAndDn(pb, true, &wideAction, &wideScope, &dn, [&](long a, long b, const berval* v) {
        // An integer beyond an int's range is no action or scope either.
        action = a >= 0 && a <= 2 ? static_cast<int>(a) : -1;
        scope = b >= 0 && b <= 1 ? static_cast<int>(b) : -1;
        // Audits the narrowed values before refusing them, so action 7 is recorded as "Unknown"
        // and then answered with 2. Range-checking the long first matters: a bare cast of
        // 4294967296 to a 32-bit int would give 0, which is suspend.
        audit_str_repl_control_repl_req(pb, action, scope, v);
        return action >= 0 && scope >= 0;
      }))
    return code;
  ldap_escDN* esc = nullptr;
  if (int code = repl::normalizeControlDn(dn.c_str(), &esc)) return code;
  char message[kMessageSize] = "";
  std::string failed;
  int result = 0;
  _Backend* be = select_backend(esc->ndn);
  replCtxt* ctxt = nullptr;
  replAgmt* first = nullptr;
  bool single = scope == 0;
  if (!be) {
    result = 32;
    setMessage(message, ldap_err2string(32));
  } else if (!be->be_replInfoCB) {
    result = 53;
    setMessage(message, "repl_control_repl_req: backend does not replicate.");
  } else if (!(ctxt = single ? getReplCtxtByEntry(be, esc->ndn) : getReplCtxt(be, esc->ndn))) {
    result = 53;
    setMessage(message, "Dn is not a replication context.");
  } else if (single && !(first = getReplAgmt(ctxt, esc->ndn))) {
    result = 32;
    setMessage(message, "Agreement does not exist or is not serviced by this server.");
  } else if ((result = replExtopCheckAuthority(be, conn, op, ctxt)) != 0) {
    setMessage(message, ldap_err2string(result));
  } else {
    if (!single) first = ctxt->agreements;
    std::vector<replAgmt*> changed;
    changed.reserve(32);
    bool rollback = false, wake = false;
    for (replAgmt* ra = first; ra; ra = single ? nullptr : ra->next) {
      if (ra->ra_deleted) continue;
      int rc = 0;
      if (action == 2) {
        // Replicate now changes only the in-memory state; no entry is written, so there is nothing
        // to roll back.
        ra->state = 2;
        changed.push_back(ra);
        wake = true;
        continue;
      }
      // Skipping also keeps the agreement out of changed. If A was running, B already on hold and
      // C fails to suspend, the rollback resumes A and leaves B on hold as it was.
      if (ra->onHold == (action == 0 ? 1 : 0)) continue;  // already in the requested state
      if ((rc = suspend_resume_repl(ra, action)) == 0) {
        changed.push_back(ra);
        (action == 0 ? rollback : wake) = true;
        continue;
      }
      result = rc;
      snprintf(message, sizeof message, "suspend_resume_repl: %s", ldap_err2string(rc));
      // Names the agreement that stopped a whole-context request, by host and port or else by DN.
      // For a single agreement the requester already knows which one it was.
      if (!single) failed = ra->ra_host && *ra->ra_host ? std::string(ra->ra_host) + ":" + std::to_string(ra->port)
                                                        : std::string(ra->ra_dn ? ra->ra_dn : "");
      break;
    }
    if (result == 0 && wake) {
      for (replAgmt* ra : changed) activateReplica(ra);
    } else if (result != 0 && rollback) {
      // Action 1 takes the agreements suspended by this request off hold again. A failure here is
      // only logged, so the answer still carries the error that caused the rollback.
      for (replAgmt* ra : changed)
        if (int rc = suspend_resume_repl(ra, 1))
          debug("Error - repl_control_repl_req: resuming %s again failed, rc=%d\n", ra->ra_dn, rc);
    }
  }
  free_ldap_escDN(&esc);
  int rc = -1;
  if (!sendControlResponse(pb, conn, op, kAgmtControlOid, result, message, failed.c_str())) {
    // If the extended response could not be built, an error text still goes out as an ordinary
    // LDAP result, and rc stays -1 because an answer was sent.
    if (message[0]) {
      slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
      slapi_send_ldap_result(pb, result, nullptr, message, 0, nullptr);
    } else {
      rc = result;
    }
  }
  debug("repl_control_repl_req: exit result=%d\n", result);
  return rc;
}
