// xop.cpp - extended requests: the request name and value, the send, and
// the decoding of the three responses of the directory's own servers.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "client/include/ldap_dircontrols.h"
#include "client/include/ldap_exop.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_connection.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/pxy_send.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

namespace {

void* self(const void* p) { return const_cast<void*>(p); }
// The copy is released with free, through the deleters set in XopRequest's constructor.
char* copyOf(const char* s) { return s ? slapi_ch_strdup(s) : nullptr; }

}  // namespace

// The derived constructors set the target DN and the request value in their bodies, so a plain
// XopRequest starts without either.
XopRequest::XopRequest(LDAPCallback& creator, const char* oid, LDAPControl** controls)
    : LDAPOperation(creator, OP_EXTENDED, nullptr, controls, true),
      m_requestOid(copyOf(oid), free),
      m_responseOid(nullptr, free) {
  PXY_SCOPE(0x61100100, this);
  PXY_DEBUG(0xC8040000, "%p XopRequest::XopRequest\n", self(this));
}

XopRequest::~XopRequest() {
  PXY_SCOPE(0x61100200, this);
  PXY_DEBUG(0xC8040000, "%p XopRequest::~XopRequest\n", self(this));
  ber_bvfree(m_requestValue);
  ber_bvfree(m_responseValue);
}

// Takes ownership of the value and frees the one held before. Passing the pointer already held is
// allowed and must not free it.
void XopRequest::setRequestValue(berval* v) {
  if (v != m_requestValue) ber_bvfree(m_requestValue);
  m_requestValue = v;
}

// The derived versions decode the value first and then call this one, which keeps it until it is
// replaced or the request is destroyed.
void XopRequest::setResponseValue(berval* v) {
  if (v != m_responseValue) ber_bvfree(m_responseValue);
  m_responseValue = v;
}

void XopRequest::setResponseOid(const char* oid) {
  // A null name leaves the earlier one in place.
  if (oid) m_responseOid.reset(copyOf(oid));
}

int XopRequest::execute() {
  PXY_SCOPE(0x61100B00, this);
  PXY_DEBUG(0xC8040000, "%p XopRequest::execute\n", self(this));
  PXY_DEBUG(0xC8040000, "%p XopRequest::execute sending on ldWrapper %p\n", self(this), self(getHandle()));
  // The helper supplies the connection and the message id slot, and the lambda makes just the
  // library call. That call is asynchronous: it sends the request and fills in the id, and the
  // answer arrives later through setResponseValue().
  return sendOnConnected(pxyScope, *this, "%p XopRequest::execute msgid %d on ld =%p\n",
                         "%p XopRequest::execute skipped Bad State\n", [&](LDAP* ld, int* msgId) {
                           return ldap_extended_operation(ld, m_requestOid.get(), m_requestValue, getControls(),
                                                          nullptr, msgId);
                         });
}

// ---- group evaluation ----

LDAPGroupEval::LDAPGroupEval(LDAPCallback& creator, const char* dn, char** attrs, LDAPControl** controls)
    : XopRequest(creator, kOid, controls), m_attrs(attrs ? charray_dup(attrs) : nullptr) {
  PXY_SCOPE(0x61110100, this);
  // The target DN must be set before the next line, which builds the request value from it.
  setTargetDn(dn);
  setRequestValue(ldap_create_group_eval_request(getTargetDn(), m_attrs));
}

LDAPGroupEval::~LDAPGroupEval() {
  PXY_SCOPE(0x61110200, this);
  if (m_attrs) charray_free(m_attrs);
  if (m_groups) charray_free(m_groups);
}

void LDAPGroupEval::setResponseValue(berval* v) {
  PXY_SCOPE(0x61110300, this);
  PXY_DATA("berval=0x%p", self(v));
  // Earlier results are dropped before decoding, so a second answer that fails to decode does not
  // leave the groups of the first.
  m_normalized = kUndecoded;
  if (m_groups) {
    charray_free(m_groups);
    m_groups = nullptr;
  }
  BerElement* ber = v ? ber_init2(v) : nullptr;
  long flag = kUndecoded;  // the library reads integers as long
  char** groups = nullptr;
  // The format reads a sequence of one integer and an inner sequence of strings, which the library
  // allocates as a null-terminated array. On success that array passes to m_groups.
  bool ok = ber && ber_scanf(ber, "{i{v}}", &flag, &groups) != LBER_ERROR;
  if (ok) {
    m_normalized = static_cast<int>(flag);
    m_groups = groups;
  } else if (groups) {
    // A partly decoded list is no list.
    for (char** g = groups; *g; ++g) free(*g);
    free(groups);
  }
  PXY_DEBUG(0xC8010000, "LDAPGroupEval::setResponseValue -> normalize flag is %d\n", m_normalized);
  // Flag 0 means the names arrived without normalisation, so it is done here. Any other flag
  // leaves them as sent.
  if (m_groups && m_normalized == 0) {
    for (char** g = m_groups; *g; ++g) {
      ldap_escDN* n = dn_normalize_esc(*g);
      if (n && n->errcode == 0 && n->ndn) {
        // The old name is freed after the copy has succeeded. If normalising or copying fails, the
        // list keeps the name as sent and has no gap.
        char* copy = strdup(n->ndn);
        if (copy) {
          free(*g);
          *g = copy;
        }
      }
      free_ldap_escDN(&n);
    }
  }
  if (!ok) PXY_DEBUG(0xC8040000, "%p LDAPGroupEval::setResponseValue ber_scanf failed %x\n", self(this), -1);
  if (ber) ber_free(ber, 1);
  // The value is kept even when it could not be decoded, so callers can still read the raw bytes.
  XopRequest::setResponseValue(v);
}

// ---- user type ----

LDAPUserType::LDAPUserType(LDAPCallback& creator, const char* dn, LDAPControl** controls)
    : XopRequest(creator, kOid, controls) {
  PXY_SCOPE(0x61170100, this);
  setTargetDn(dn);
  setRequestValue(ldap_create_user_type_request());
  setResponseOid(kResponseOid);
}

LDAPUserType::~LDAPUserType() {
  PXY_SCOPE(0x61170200, this);
  free(m_userType);
  if (m_roles) {
    for (char** r = m_roles; *r; ++r) free(*r);
    free(m_roles);
  }
}

void LDAPUserType::setResponseValue(berval* v) {
  PXY_SCOPE(0x61170300, this);
  PXY_DATA("value=0x%p", self(v));
  // Returns before anything is touched, so results and the value from an earlier answer stay as
  // they were.
  if (!v) {
    PXY_DEBUG(0xC8010000, "LDAPUserType::setResponseValue -> server response NULL.\n");
    return;
  }
  BerElement* ber = ber_init2(v);
  // These defaults matter when decoding stops early: the pointers stay null for parts that were
  // not reached, and the tests below then keep the members' earlier values.
  char* type = nullptr;
  long count = 0;
  char** roles = nullptr;
  if (!ber || ber_scanf(ber, "{aiv}", &type, &count, &roles) == LBER_ERROR)
    PXY_DEBUG(0xC8010000, " %p LDAPUserType::setResponseValue ber_scanf failed %x\n", self(this), -1);
  // What was read before a failure is kept.
  if (type) {
    free(m_userType);
    m_userType = type;
  }
  // This is the integer the server sent, not a count of the list. An answer with 2 and the roles
  // "r1" and "r2" gives 2.
  m_roleCount = static_cast<int>(count);
  if (roles) {
    if (m_roles) {
      for (char** r = m_roles; *r; ++r) free(*r);
      free(m_roles);
    }
    m_roles = roles;
  }
  XopRequest::setResponseValue(v);
  if (ber) ber_free(ber, 1);
}

const char* LDAPUserType::getUserType() const {
  PXY_SCOPE(0x61170600, this);
  return m_userType;
}

bool LDAPUserType::isAdministrator() const {
  PXY_SCOPE(0x61170700, this);
  // Case is ignored but the whole name must match: "Root_Administrator" passes and
  // "root_administrators" does not. Without a type the answer is false.
  return m_userType &&
         (strcasecmp(m_userType, "root_administrator") == 0 || strcasecmp(m_userType, "admin_group_member") == 0);
}

// ---- account status ----

LDAPAccountStatus::LDAPAccountStatus(LDAPCallback& creator, const char* dn, LDAPControl** controls)
    : XopRequest(creator, kOid, controls) {
  PXY_SCOPE(0x610A0100, this);
  setTargetDn(dn);
  // Without a DN no request value is built.
  setRequestValue(dn ? ldap_create_account_status_request(dn) : nullptr);
}

LDAPAccountStatus::~LDAPAccountStatus() { PXY_SCOPE(0x610A0200, this); }

void LDAPAccountStatus::setResponseValue(berval* v) {
  PXY_SCOPE(0x610A0500, this);
  PXY_DATA("berval=0x%p", self(v));
  BerElement* ber = v ? ber_init2(v) : nullptr;
  // Read as a long and range-checked before it is narrowed: 1 is stored as 1, while 7 and -1 are
  // stored as 2. If decoding fails, m_status keeps the value it had.
  long status = 0;
  if (ber && ber_scanf(ber, "{i}", &status) != LBER_ERROR)
    m_status = status >= 0 && status <= 3 ? static_cast<int>(status) : 2;
  else
    PXY_DEBUG(0xC8040000, "%p LDAPAccountStatus::setResponseValue ber_scanf failed %x\n", self(this), -1);
  if (ber) ber_free(ber, 1);
  XopRequest::setResponseValue(v);
}

}  // namespace ProxyBackend
