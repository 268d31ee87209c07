// exop_values.cpp - request values of the directory's extended operations:
// ending a transaction, group evaluation, account status and user type.
#include "client/include/ldap_dircontrols.h"

#include "client/common/debug.h"

#include <cstdlib>
#include <cstring>

using dirclient::kLevelError;

namespace {

// Takes over the encoder and frees it whether or not flattening works, so callers must not touch
// ber afterwards. Returns a new berval for the caller to free, or null.
struct berval *flattenAndFree(BerElement *ber, const char *what) {
  struct berval *flat = nullptr;
  if (fber_flatten(ber, &flat) != 0) {
    CL_DEBUG(kLevelError, "%s: fber_flatten failed\n", what);
    flat = nullptr;
  }
  fber_free(ber);
  return flat;
}

} // namespace

extern "C" {

// The value is one flag byte and then the id's text, without BER.
struct berval *ldap_create_end_transaction_request(const char *id, int abort) {
  if (!id) {
    CL_DEBUG(dirclient::kLevelTrace, "ldap_create_end_transaction_request: tran_id is NULL\n");
    return nullptr;
  }
  size_t n = std::strlen(id);
  auto *bv = static_cast<struct berval *>(std::calloc(1, sizeof(struct berval)));
  // One byte for the flag and one for a closing NUL that bv_len leaves out. For the id "T1", 4
  // bytes are allocated, holding 01 'T' '1' 00, and bv_len is 3.
  char *v = static_cast<char *>(std::malloc(n + 2));
  // Both allocations are tested together, so either may have succeeded; free accepts the null one.
  if (!bv || !v) {
    CL_DEBUG(kLevelError, "ldap_create_end_transaction_request: calloc of berval failed.\n");
    std::free(bv);
    std::free(v);
    return nullptr;
  }
  // The directory's end-transaction operation commits on a non-zero first
  // byte, so commit is 1 and abort 0 (the other way round, a commit would
  // be rolled back).
  v[0] = abort ? 0 : 1;
  // n + 1 bytes bring the id's NUL along.
  std::memcpy(v + 1, id, n + 1);
  bv->bv_val = v;
  bv->bv_len = static_cast<ber_len_t>(n + 1);
  return bv;
}

// With abort set to 1 the flag byte is 0; the commit call below passes 0 and gets 1.
struct berval *ldap_create_abort_transaction_request(const char *id) {
  return ldap_create_end_transaction_request(id, 1);
}

struct berval *ldap_create_commit_transaction_request(const char *id) {
  return ldap_create_end_transaction_request(id, 0);
}

struct berval *ldap_create_group_eval_request(const char *dn, char **attrs) {
  if (!dn) {
    CL_DEBUG(kLevelError, "EntryDN must not be NULL.\n");
    return nullptr;
  }
  BerElement *ber = fber_alloc();
  if (!ber) {
    CL_DEBUG(kLevelError, "fber_alloc failed\n");
    return nullptr;
  }
  bool ok = fber_printf(ber, "{s", dn) != -1;
  // Null attrs leaves the inner sequence out altogether, while an empty list writes an empty one,
  // so the two requests differ on the wire: { dn } against { dn, { } }.
  if (ok && attrs) {
    ok = fber_printf(ber, "{") != -1;
    for (char **a = attrs; ok && *a; ++a)
      ok = fber_printf(ber, "s", *a) != -1;
    ok = ok && fber_printf(ber, "}") != -1;
  }
  ok = ok && fber_printf(ber, "}") != -1;
  if (!ok) {
    CL_DEBUG(kLevelError, "ldap_create_group_eval_request: second fber_printf failed\n");
    // flattenAndFree is not reached on this path, so the encoder has to be freed here.
    fber_free(ber);
    return nullptr;
  }
  return flattenAndFree(ber, "ldap_create_group_eval_request");
}

struct berval *ldap_create_account_status_request(const char *dn) {
  if (!dn) {
    CL_DEBUG(kLevelError, "EntryDN must not be NULL.\n");
    return nullptr;
  }
  BerElement *ber = fber_alloc();
  if (!ber) {
    CL_DEBUG(kLevelError, "fber_alloc failed\n");
    return nullptr;
  }
  // The name is wrapped in a sequence, not sent bare, which gives the same bytes as a group
  // evaluation request with null attrs.
  if (fber_printf(ber, "{s}", dn) == -1) {
    CL_DEBUG(kLevelError, "ldap_create_account_status_request:first fber_printf failed\n");
    fber_free(ber);
    return nullptr;
  }
  return flattenAndFree(ber, "ldap_create_account_status_request");
}

// This request carries no data: calloc leaves bv_len at 0, and the one-byte buffer only keeps
// bv_val non-null, so the value reads as empty rather than missing.
struct berval *ldap_create_user_type_request(void) {
  auto *bv = static_cast<struct berval *>(std::calloc(1, sizeof(struct berval)));
  if (!bv)
    return nullptr;
  bv->bv_val = static_cast<char *>(std::calloc(1, 1));
  if (!bv->bv_val) {
    std::free(bv);
    return nullptr;
  }
  return bv;
}

} // extern "C"
