// requests.cpp - the standard LDAP requests: what each copies at
// construction and the one client-library call its execute() makes.
#include <string.h>
#include <sys/time.h>

#include "client/include/ldap_bind.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_connection.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/pxy_send.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

namespace {

// The constructors here copy the strings, entry, attribute list or changes the requests hold, so
// that a sender thread can run execute() after the creator's arguments are gone. Most execute()
// methods pass a lambda to sendOnConnected, which takes the connected session, runs the lambda on
// it and reports either the message id or the failure to the request. Bind and unbind work through
// the wrapper's session state themselves, because they act on a session that is not in its
// connected state. A search also places itself between the result thread and its creator as the
// callback, so that it can drop entries its creator does not want.
constexpr int kServerDown = 81;
constexpr int kOther = 80;

// Null stays null, so an argument that was not given never turns into an empty string. The owning
// members release these copies with free.
char* copyOf(const char* s) { return s ? slapi_ch_strdup(s) : nullptr; }
// For trace texts only: %s must not be given a null pointer.
const char* shown(const char* s) { return s ? s : ""; }
void* self(const void* p) { return const_cast<void*>(p); }

}  // namespace

// ---- add ----

LDAPAdd::LDAPAdd(LDAPCallback& creator, const char* dn, entry* e, LDAPControl** controls)
    : LDAPOperation(creator, OP_ADD, dn, controls, true), m_dn(copyOf(dn), free), m_entry(e ? slapi_entry_dup(e) : nullptr) {
  PXY_SCOPE(0x610B0100, this);
  PXY_DEBUG(0xC8040000, "%p LDAPAdd::LDAPAdd\n", self(this));
}

LDAPAdd::~LDAPAdd() {
  PXY_SCOPE(0x610B0200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPAdd::~LDAPAdd\n", self(this));
  // The entry is the duplicate made at construction, so the caller's own entry is untouched.
  if (m_entry) slapi_entry_free(m_entry);
}

// The entry's attributes are turned into a change array on each call, and the array belongs to
// this call. The lambda runs inside sendOnConnected, and ldap_add_ext has encoded the request by
// the time it returns, so the array is released afterwards whether or not anything was sent.
int LDAPAdd::execute() {
  PXY_SCOPE(0x610B0300, this);
  LDAPMod** mods = EntryToLDAPMod(m_entry ? m_entry->e_attrs : nullptr);
  int rc = sendOnConnected(pxyScope, *this, "%p LDAPAdd::execute msgid %d with ld = %p\n",
                           "%p LDAPAdd::execute skipped Bad State\n", [&](LDAP* ld, int* msgId) {
                             return ldap_add_ext(ld, m_dn.get(), mods, getControls(), nullptr, msgId);
                           });
  if (mods) FreeMods(mods);
  return rc;
}

// ---- bind ----

LDAPBind::LDAPBind(LDAPCallback& creator, const char* dn, const char* password, LDAPControl** controls)
    : LDAPOperation(creator, OP_BIND, dn, controls, true), m_password(copyOf(password), free) {
  PXY_SCOPE(0x610C0100, this);
  PXY_DEBUG(0xC8040000, "%p LDAPBind::LDAPBind\n", self(this));
}

LDAPBind::~LDAPBind() {
  PXY_SCOPE(0x610C0200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPBind::~LDAPBind\n", self(this));
  // The password does not linger in freed memory.
  if (char* pw = m_password.get()) memset(pw, 0, strlen(pw));
}

// A bind goes out only on a session in SESSION_CONNECTING, which is why it cannot use
// sendOnConnected. The creator learns the outcome through connOk or requestFailed; the return
// value only tells whether the bind was tried, so it is 0 even when the library gave no message
// id.
int LDAPBind::execute() {
  PXY_SCOPE(0x610C0300, this);
  ProxyLDWrapper* handle = getHandle();
  PXY_DEBUG(0xC8040000, "%p LDAPBind::execute %s on ldWrapper %p\n", self(this), shown(getTargetDn()), self(handle));
  if (!handle) {
    requestFailed(false, kServerDown);
    return kOther;
  }
  // Each path below pairs this with one unlockLD, including the one where ld is null. The state is
  // read while the session is checked out, so the test and the change to SESSION_BINDING belong
  // together.
  LDAP* ld = handle->checkOutLD();
  SessionState state = handle->getState();
  if (state == SESSION_CONNECTING && ld) {
    PXY_DEBUG(0xC8040000, "%p LDAPBind::execute on ld %p\n", self(this), self(ld));
    // Set before the unlock: a second bind that checks the session out after this finds
    // SESSION_BINDING and takes the skip path instead of sending again.
    handle->setState(SESSION_BINDING);
    handle->unlockLD();
    // The session is only replaced by an unbind, which runs on this same
    // sender thread after this call: the handle stays valid meanwhile.
    int msgId = ldap_simple_bind(ld, getTargetDn(), m_password.get());
    PXY_DEBUG(0xC8010000, "%p LDAPBind::execute called.\n", self(this));
    if (msgId == -1)
      requestFailed(false, kServerDown);
    else
      connOk(msgId);
    return 0;
  }
  PXY_DEBUG(0xC8010000, "%p LDAPBind::execute skipped bad state = %i.\n", self(this), static_cast<int>(state));
  handle->unlockLD();
  requestFailed(false, kServerDown);
  return kOther;
}

// ---- compare ----

LDAPCompare::LDAPCompare(LDAPCallback& creator, const char* dn, const char* type, const char* value,
                         LDAPControl** controls)
    : LDAPOperation(creator, OP_COMPARE, dn, controls, false),
      m_attrType(copyOf(type), free),
      m_value(copyOf(value), free) {
  PXY_SCOPE(0x610E0100, this);
  setTargetDn(dn);
  PXY_DEBUG(0xC8040000, "%p LDAPCompare::LDAPCompare\n", self(this));
}

LDAPCompare::~LDAPCompare() {
  PXY_SCOPE(0x610E0200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPCompare::~LDAPCompare\n", self(this));
}

int LDAPCompare::execute() {
  PXY_SCOPE(0x610E0300, this);
  ProxyLDWrapper* handle = getHandle();
  PXY_DEBUG(0xC8040000, "%p LDAPCompare::execute %s, %s on ldWrapper %p\n", self(this), shown(getTargetDn()),
            shown(m_attrType.get()), self(handle));
  return sendOnConnected(pxyScope, *this, "%p LDAPCompare::execute msgid %d on ld %p\n",
                         "%p LDAPCompare::execute skipped Bad State.\n", [&](LDAP* ld, int* msgId) {
                           char* value = m_value.get();
                           // The length leaves out the terminator: "Smith" gives 5. A missing
                           // value gives length 0 with a null pointer. The berval lives on the
                           // lambda's stack, which is enough because the call encodes it before
                           // returning.
                           berval bv{value ? static_cast<ber_len_t>(strlen(value)) : 0, value};
                           return ldap_compare_ext(ld, getTargetDn(), m_attrType.get(), &bv, getControls(), nullptr,
                                                   msgId);
                         });
}

// ---- delete ----

LDAPDelete::LDAPDelete(LDAPCallback& creator, const char* dn, LDAPControl** controls, bool primary)
    : LDAPOperation(creator, OP_DELETE, dn, controls, primary) {
  // The caller chooses the primary flag here and in LDAPModRdn; compare passes false and the other
  // requests in this file pass true.
  PXY_SCOPE(0x610F0100, this);
  PXY_DEBUG(0xC8040000, "%p LDAPDelete::LDAPDelete\n", self(this));
}

LDAPDelete::~LDAPDelete() {
  PXY_SCOPE(0x610F0200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPDelete::~LDAPDelete\n", self(this));
}

int LDAPDelete::execute() {
  PXY_SCOPE(0x610F0300, this);
  ProxyLDWrapper* handle = getHandle();
  PXY_DEBUG(0xC8040000, "%p LDAPDelete::execute %s on ldWrapper %p\n", self(this), shown(getTargetDn()),
            self(handle));
  return sendOnConnected(pxyScope, *this, "%p LDAPDelete::execute msgid %d on ld\n",
                         "%p LDAPDelete::execute skipped Bad State\n", [&](LDAP* ld, int* msgId) {
                           return ldap_delete_ext(ld, getTargetDn(), getControls(), nullptr, msgId);
                         });
}

// ---- modify ----

LDAPModify::LDAPModify(LDAPCallback& creator, const char* dn, ldapmod* mods, LDAPControl** controls)
    : LDAPOperation(creator, OP_MODIFY, dn, controls, true) {
  PXY_SCOPE(0x61130100, this);
  // No changes is an empty list on the wire (the server answers for the
  // entry), never a missing argument.
  size_t count = 0;
  // The changes come as a list linked by mod_next, while the client library wants a
  // null-terminated pointer array, so the list is walked once to size the array and once to fill
  // it.
  for (LDAPMod* m = mods; m; m = m->mod_next) ++count;
  // calloc zeroes the extra slot, which ends the array: three changes take four slots with
  // array[3] null, and no changes take one slot holding null.
  LDAPMod** array = static_cast<LDAPMod**>(calloc(count + 1, sizeof(LDAPMod*)));
  if (array) {
    size_t i = 0;
    for (LDAPMod* m = mods; m; m = m->mod_next) array[i++] = m;
    m_mods = DuplicateMods(array, 0);
    // Only the pointer array goes; the changes it pointed to are still the caller's, and m_mods
    // holds the duplicates.
    free(array);
  }
  PXY_DEBUG(0xC8040000, "%p LDAPModify::LDAPModify\n", self(this));
}

LDAPModify::~LDAPModify() {
  PXY_SCOPE(0x61130200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPModify::~LDAPModify\n", self(this));
  if (m_mods) FreeMods(m_mods);
}

int LDAPModify::execute() {
  PXY_SCOPE(0x61130300, this);
  ProxyLDWrapper* handle = getHandle();
  PXY_DEBUG(0xC8040000, "%p LDAPModify::execute %s on ldWrapper %p\n", self(this), shown(getTargetDn()),
            self(handle));
  return sendOnConnected(pxyScope, *this, "%p LDAPModify::execute msgid %d on ld %p\n",
                         "%p LDAPModify::execute skipped Bad State\n", [&](LDAP* ld, int* msgId) {
                           return ldap_modify_ext(ld, getTargetDn(), m_mods, getControls(), nullptr, msgId);
                         });
}

// ---- modify DN ----

LDAPModRdn::LDAPModRdn(LDAPCallback& creator, const char* dn, const char* newRdn, const char* newSuperior,
                       LDAPControl** controls, bool primary)
    : LDAPOperation(creator, OP_MODRDN, nullptr, controls, primary),
      m_dn(copyOf(dn), free),
      m_newRdn(copyOf(newRdn), free),
      m_newSuperior(copyOf(newSuperior), free) {
  // The base class gets no DN. The entry's name is in m_dn, which execute() reads where other
  // requests use getTargetDn().
  PXY_SCOPE(0x61120100, this);
  PXY_DEBUG(0xC8040000, "%p LDAPModRdn::LDAPModRdn\n", self(this));
}

LDAPModRdn::~LDAPModRdn() {
  PXY_SCOPE(0x61120200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPModRdn::~LDAPModRdn\n", self(this));
}

int LDAPModRdn::execute() {
  PXY_SCOPE(0x61120300, this);
  ProxyLDWrapper* handle = getHandle();
  PXY_DEBUG(0xC8040000, "%p LDAPModRdn::execute %s on ldWrapper %p\n", self(this), shown(m_dn.get()),
            self(handle));
  // The old RDN values are always deleted.
  return sendOnConnected(pxyScope, *this, "%p LDAPModRdn::execute msgid %d on ld\n",
                         "%p LDAPModRdn::execute skipped Bad State\n", [&](LDAP* ld, int* msgId) {
                           // A null new superior keeps the entry under its parent: cn=a,ou=x with
                           // the new RDN cn=b becomes cn=b,ou=x, and with the new superior ou=y it
                           // becomes cn=b,ou=y.
                           return ldap_rename(ld, m_dn.get(), m_newRdn.get(), m_newSuperior.get(), 1, getControls(),
                                              nullptr, msgId);
                         });
}

// ---- search ----

LDAPSearch::LDAPSearch(LDAPCallback& creator, const char* base, int scope, const char* filter, char** attrs,
                       int attrsOnly, LDAPControl** controls, int timeLimit, int sizeLimit,
                       Ldap::Vector<char*>* skipDns, int deref)
    : LDAPOperation(creator, OP_SEARCH, base, controls, true),
      m_filter(copyOf(filter), free),
      m_scope(scope),
      m_sizeLimit(sizeLimit),
      m_attrsOnly(attrsOnly != 0),
      m_attrs(attrs ? charray_dup(attrs) : nullptr),
      m_timeLimit(timeLimit),
      m_deref(deref),
      m_skipDns(25, 25) {
  PXY_SCOPE(0x61160100, this);
  // handleEntry removes names as it meets them, so the search works on a vector of its own.
  if (skipDns) m_skipDns = *skipDns;
  if (base) {
    ldap_escDN* n = dn_normalize_esc(base);
    // The normalized base replaces the one given to the base class. If the name cannot be parsed,
    // the base stays as given.
    if (n && n->errcode == 0 && n->ndn) setTargetDn(n->ndn);
    free_ldap_escDN(&n);
  }
  PXY_DEBUG(0xC8040000, "%p LDAPSearch::LDAPSearch\n", self(this));
}

LDAPSearch::~LDAPSearch() {
  PXY_SCOPE(0x61160200, this);
  PXY_DEBUG(0xC8040000, "%p LDAPSearch::~LDAPSearch\n", self(this));
  if (m_attrs) charray_free(m_attrs);
}

int LDAPSearch::execute() {
  PXY_SCOPE(0x61160300, this);
  ProxyLDWrapper* handle = getHandle();
  PXY_DEBUG(0xC8040000, "%p LDAPSearch::execute( %s, %d, %s ) on ldWrapper %p, deref = %d\n", self(this),
            shown(getTargetDn()), m_scope, shown(m_filter.get()), self(handle), m_deref);
  return sendOnConnected(pxyScope, *this, "%p LDAPSearch::execute msgid %d on ld\n",
                         "%p LDAPSearch::execute skipped Bad State\n", [&](LDAP* ld, int* msgId) {
                           // The dereferencing mode is an option of the session, not an argument
                           // of the search, so it is set before each send; otherwise the value
                           // left by an earlier search would apply.
                           ldap_set_option(ld, LDAP_OPT_DEREF, &m_deref);
                           timeval timeout{m_timeLimit, 0};
                           return ldap_search_ext(ld, getTargetDn(), m_scope, m_filter.get(), m_attrs,
                                                  m_attrsOnly ? 1 : 0, getControls(), nullptr, &timeout, m_sizeLimit,
                                                  msgId);
                         });
}

// The result thread asks the request for its callback and so reaches handleEntry and handleResult
// below. Those must name LDAPOperation::getCallback() in full to reach the creator; the plain name
// would lead back here and recurse without end.
LDAPCallback& LDAPSearch::getCallback() { return *this; }

// An entry whose DN is on the skip list is dropped with 0, and anything else goes to the creator,
// whose return value is passed back. With an empty list the cost of normalizing the DN is avoided.
int LDAPSearch::handleEntry(entry& e) {
  PXY_SCOPE(0x61160700, this);
  PXY_DATA("obj=0x%p", self(&e));
  if (m_skipDns.size() > 0) {
    ldap_escDN* n = dn_normalize_esc(slapi_entry_get_dn(&e));
    bool skipped = false;
    // An entry whose DN cannot be normalized matches nothing and is passed on.
    if (n && n->errcode == 0 && n->ndn) {
      const char* ndn = n->ndn;
      unsigned at = Ldap::Vector<char*>::kNotFound;
      unsigned i = 0;
      m_skipDns.scan([&](char* dn) {
        // This is a byte comparison, so the names on the skip list must already be in normal form.
        // The index i also counts null elements, which keeps it in step with the vector: a match
        // on the third element gives at = 2.
        if (dn && strcmp(dn, ndn) == 0) {
          at = i;
          return true;
        }
        ++i;
        return false;
      });
      if (at != Ldap::Vector<char*>::kNotFound) {
        // Each listed name drops one entry: a second entry with the same DN passes unless the name
        // was listed twice. The removal waits until the scan is over, so the vector does not
        // change while it is walked.
        m_skipDns.remove(at);
        skipped = true;
      }
    }
    // ndn points into this structure, so it is released only after the comparison.
    free_ldap_escDN(&n);
    if (skipped) return 0;
  }
  // Set before the creator is called, and only for entries passed on; a dropped entry does not
  // count as received.
  m_entryReceived = true;
  return LDAPOperation::getCallback().handleEntry(e);
}

int LDAPSearch::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x61160800, this);
  PXY_DATA("type=%d,op=0x%p", type, self(&op));
  return LDAPOperation::getCallback().handleResult(type, op);
}

// ---- unbind ----

LDAPUnBind::LDAPUnBind(LDAPCallback& creator, Ldap::CondFlag* done, LDAPControl** controls)
    : LDAPOperation(creator, OP_UNBIND, nullptr, controls, true), m_doneCond(done) {
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8040000, "%p LDAPUnBind::LDAPUnBind\n", self(this));
}

LDAPUnBind::~LDAPUnBind() {
  PXY_SCOPE(0x61000000, this);
  PXY_DEBUG(0xC8040000, "%p LDAPUnBind::~LDAPUnBind\n", self(this));
}

// An unbind reports through neither connOk nor requestFailed; whoever waits for it learns of its
// end from m_doneCond alone.
int LDAPUnBind::execute() {
  PXY_SCOPE(0x61000000, this);
  ProxyLDWrapper* handle = getHandle();
  if (handle) {
    LDAP* ld = handle->checkOutLD();
    PXY_DEBUG(0xC8040000, "%p LDAPUnBind::execute on ld %p\n", self(this), self(ld));
    if (handle->getState() == SESSION_UNBINDING) {
      PXY_DEBUG(0xC8040000, "%p Calling unbind ld =%p.\n", self(this), self(ld));
      // The handle leaves the wrapper now; it is released once the result
      // thread, which may be waiting on it, has let go of it. An unbind has
      // no answer, so nothing is registered for one.
      handle->retireLD();
      PXY_DEBUG(0xC8040000, "%p LDAPUnbind::execute.\n", self(this));
      handle->setState(SESSION_NONE);
      // Ends the checkout with no session left in the wrapper, after the state has become
      // SESSION_NONE; the other branch keeps the session and only unlocks.
      handle->checkInLD(nullptr);
    } else {
      PXY_DEBUG(0xC8040000, "%p LDAPUnbind::execute skipped Bad State\n", self(this));
      handle->unlockLD();
    }
  }
  // Signalled on every path, also without a wrapper or in another state, since a waiter would
  // otherwise never wake. It comes last, when the session's state is settled.
  if (m_doneCond) m_doneCond->signal();
  return 0;
}

}  // namespace ProxyBackend
