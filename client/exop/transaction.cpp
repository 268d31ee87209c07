// transaction.cpp - client transactions over extended operations: the start
// request (no value; the response value is the transaction identifier), the
// end request (a flag byte, 1 commit or 0 roll back, then the identifier's
// bytes, as the server's transaction plug-in reads it), and the
// resume-role request value.
#include "client/exop/exop_internal.h"
#include "client/include/ldap_dircontrols.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// The end value, or null after writing why nothing is sent.
struct berval *endValue(const char *tranid, int commit) {
  // Null comes back for a null tranid and for a failed build alike; the callers answer both with
  // LDAP_OTHER and send nothing. Otherwise the caller owns the value.
  struct berval *v = createEndTransIDReqVal(tranid, commit);
  if (!v)
    CL_DEBUG(kLevelTrace, "createTransIDReqVal failed. No call to the server made.\n");
  return v;
}

} // namespace

extern "C" {

// The caller frees the result with ber_bvfree. bv_len leaves out the terminator, which the copy
// still has: "t-42" gives length 4.
struct berval *createTransIDReqVal(const char *tranid) {
  if (!tranid) {
    CL_DEBUG(kLevelTrace, "createTransIDReqVal: tran_id is null.\n");
    return nullptr;
  }
  auto *bv = static_cast<struct berval *>(std::calloc(1, sizeof(struct berval)));
  char *copy = strdup(tranid);
  // Both allocations are tried before either is checked, so one may exist without the other; free
  // accepts null, so both can be released here.
  if (!bv || !copy) {
    CL_DEBUG(kLevelError, "createTransIDReqVal: malloc of berval failed.\n");
    std::free(bv);
    std::free(copy);
    return nullptr;
  }
  bv->bv_val = copy;
  bv->bv_len = static_cast<ber_len_t>(std::strlen(copy));
  return bv;
}

// The flag is turned round for the builder: any non-zero commit passes 0, and 0 passes 1. The
// first byte of the result is still expected to be 1 for commit, so an empty identifier with
// commit 7 gives the single byte 01. Only a null identifier is refused up front.
struct berval *createEndTransIDReqVal(const char *tranid, int commit) {
  if (!tranid) {
    CL_DEBUG(kLevelTrace, "createTransIDReqVal: tran_id is null.\n");
    return nullptr;
  }
  // The directory's end-request builder writes the same layout.
  struct berval *v = ldap_create_end_transaction_request(tranid, commit ? 0 : 1);
  if (!v)
    CL_DEBUG(kLevelError, "createTransIDReqVal: malloc of berval failed.\n");
  return v;
}

// The copy goes by bv_len, so a zero byte inside the identifier is kept, though string functions
// will stop there. The caller frees the result.
char *ldap_get_tran_id(const struct berval *tranid) {
  if (!tranid) {
    CL_DEBUG(kLevelTrace, "ldap_get_tran_id: invalid tran_id_bv passed in");
    return nullptr;
  }
  auto *text = static_cast<char *>(std::malloc(tranid->bv_len + 1));
  if (!text)
    return nullptr;
  if (tranid->bv_len)
    std::memcpy(text, tranid->bv_val, tranid->bv_len);
  text[tranid->bv_len] = '\0';
  return text;
}

int ldap_start_transaction(LDAP *ld, LDAPControl **serverctrls, LDAPControl **clientctrls,
                           int *msgidp) {
  return ldap_extended_operation(ld, LDAP_EXOP_START_TRANSACTION, nullptr, serverctrls,
                                 clientctrls, msgidp);
}

// The response name is dropped here; the identifier arrives in *tranid and is the caller's to
// free.
int ldap_start_transaction_s(LDAP *ld, LDAPControl **serverctrls, LDAPControl **clientctrls,
                             struct berval **tranid) {
  char *oid = nullptr;
  int rc = ldap_extended_operation_s(ld, LDAP_EXOP_START_TRANSACTION, nullptr, serverctrls,
                                     clientctrls, &oid, tranid);
  std::free(oid);
  return rc;
}

int ldap_end_transaction(LDAP *ld, const char *tranid, int commit, LDAPControl **serverctrls,
                         LDAPControl **clientctrls, int *msgidp) {
  struct berval *value = endValue(tranid, commit);
  if (!value)
    return LDAP_OTHER;
  int rc = ldap_extended_operation(ld, LDAP_EXOP_END_TRANSACTION, value, serverctrls, clientctrls,
                                   msgidp);
  ber_bvfree(value);
  return rc;
}

int ldap_end_transaction_s(LDAP *ld, const char *tranid, int commit, LDAPControl **serverctrls,
                           LDAPControl **clientctrls) {
  struct berval *value = endValue(tranid, commit);
  if (!value)
    return LDAP_OTHER;
  char *oid = nullptr;
  struct berval *data = nullptr;
  int rc = ldap_extended_operation_s(ld, LDAP_EXOP_END_TRANSACTION, value, serverctrls,
                                     clientctrls, &oid, &data);
  // The response name and value are collected only to be released. Both pointers start null, which
  // covers an operation that returned neither.
  std::free(oid);
  ber_bvfree(data);
  ber_bvfree(value);
  return rc;
}

struct berval *ldap_create_resume_role_request(int number, const char *first, const char *second) {
  BerElement *ber = fber_alloc();
  if (!ber) {
    CL_DEBUG(kLevelError, "ldap_create_resume_role_request: fber_alloc() failed\n");
    return nullptr;
  }
  struct berval *flat = nullptr;
  // Null strings go out as empty ones, so the sequence keeps its three elements and second cannot
  // be taken for first.
  if (fber_printf(ber, "{ess}", number, first ? first : "", second ? second : "") == -1) {
    CL_DEBUG(kLevelError, "ldap_create_resume_role_request: fber_printf failed\n");
  } else if (fber_flatten(ber, &flat) != 0) {
    CL_DEBUG(kLevelError, "ldap_create_resume_role_request: fber_flatten failed\n");
    flat = nullptr;
  }
  // The builder is freed on success and failure alike; flat outlives it and goes to the caller, or
  // is null after a failure.
  fber_free(ber);
  return flat;
}

} // extern "C"
