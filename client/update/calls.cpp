// calls.cpp - the public update and compare calls: the asynchronous form
// (frame around the checked layer), the synchronous form (the request and
// a wait for its final response) and the older forms without controls.
#include "client/update/update_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// The asynchronous form: the checked layer inside the frame.
template <typename F> int framedRequest(LDAP *ld, const char *returnText, F checked) {
  // A refused start returns at once, without the closing call, so each ldap_end_operation pairs
  // with a start that succeeded. The checked layer never runs on a handle the frame turned down.
  int rc = ldap_start_operation(ld);
  if (rc != 0)
    return rc;
  rc = checked();
  ldap_end_operation(ld);
  // The text is used as a format with rc as its one argument, so it needs exactly one %d. Callers
  // that pass null get no closing trace.
  if (returnText)
    CL_DEBUG(kLevelTrace, returnText, rc);
  return rc;
}

// The synchronous form: the checked layer and the wait inside the frame.
int framedWait(LDAP *ld, const std::function<int(int *)> &checked, const char *failText,
               const char *waitText, bool minusOne = false) {
  // The wait stays in the same frame as the request. That is why callers hand in the _int
  // functions and not the public _ext ones, which would open a second frame inside this one.
  int rc = ldap_start_operation(ld);
  // This return bypasses minusOne: if the frame refuses the handle, the caller gets the frame's
  // own code even from ldap_rename_s.
  if (rc != 0)
    return rc;
  rc = waitForResult(ld, checked, failText, waitText, minusOne);
  ldap_end_operation(ld);
  return rc;
}

// The older forms that give out an id: the id, or -1.
int idOrMinusOne(int rc, int id) { return rc == 0 ? id : -1; }

// A berval over a copy of a text, for the compare calls: 0 or 90.
int copyValue(const char *value, struct berval *bv) {
  // The length leaves out the closing zero byte, so "Smyth" gives 5. A value with a zero byte
  // inside would end there; such values need the berval forms. The text must not be null, which
  // both callers check first.
  bv->bv_len = static_cast<ber_len_t>(std::strlen(value));
  bv->bv_val = strdup(value);
  // On success the caller owns bv_val and releases it with free. On failure bv_val is null and
  // there is nothing to release.
  return bv->bv_val ? 0 : LDAP_NO_MEMORY;
}

} // namespace

extern "C" {

// Modify.

int ldap_modify_ext(LDAP *ld, const char *dn, LDAPMod **mods, LDAPControl **sctrls,
                    LDAPControl **cctrls, int *msgidp) {
  // A null dn is traced as an empty text because %s may not be given a null pointer; the checked
  // layer refuses it afterwards.
  CL_DEBUG(kLevelTrace,
           "ldap_modify_ext: ld(%p) dn(%s) mods(%p) serverctrls(%p) clientctrls(%p) msgidp(%p\n",
           static_cast<void *>(ld), dn ? dn : "", static_cast<void *>(mods),
           static_cast<void *>(sctrls), static_cast<void *>(cctrls), static_cast<void *>(msgidp));
  return framedRequest(ld, "ldap_modify_ext: returning rc=%d\n",
                       [&] { return ldap_modify_ext_int(ld, dn, mods, sctrls, cctrls, msgidp); });
}

int ldap_modify_ext_s(LDAP *ld, const char *dn, LDAPMod **mods, LDAPControl **sctrls,
                      LDAPControl **cctrls) {
  CL_DEBUG(kLevelTrace, "ldap_modify_ext_s: entering\n");
  // The id goes into a local of waitForResult, so the caller never sees it. The return value is
  // either a local failure code or the result code from the server's final response.
  return framedWait(
      ld, [&](int *id) { return ldap_modify_ext_int(ld, dn, mods, sctrls, cctrls, id); },
      "ldap_modify_ext_s: ldap_modify_ext failed with rc=%d\n",
      "ldap_modify_ext_s: ldap_result failed rc=%d\n");
}

int ldap_modify(LDAP *ld, const char *dn, LDAPMod **mods) {
  CL_DEBUG(kLevelTrace, "ldap_modify\n");
  int id = -1;
  // Going through the _ext form gives this call its frame and checks. Null control lists leave the
  // choice to the session's defaults.
  int rc = ldap_modify_ext(ld, dn, mods, nullptr, nullptr, &id);
  // The error code itself is dropped here. After -1 the caller has to read it from the session,
  // where for example missingArgument has stored LDAP_PARAM_ERROR.
  return idOrMinusOne(rc, id);
}

int ldap_modify_s(LDAP *ld, const char *dn, LDAPMod **mods) {
  CL_DEBUG(kLevelTrace, "ldap_modify_s\n");
  // Unlike ldap_modify, this form returns the result code itself and not -1, because there is no
  // id to give out.
  int rc = ldap_modify_ext_s(ld, dn, mods, nullptr, nullptr);
  CL_DEBUG(kLevelTrace, "ldap_modify_s: return rc=%d\n", rc);
  return rc;
}

// Add.

int ldap_add_ext(LDAP *ld, const char *dn, LDAPMod **attrs, LDAPControl **sctrls,
                 LDAPControl **cctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_add_ext\n");
  return framedRequest(ld, nullptr,
                       [&] { return ldap_add_ext_int(ld, dn, attrs, sctrls, cctrls, msgidp); });
}

int ldap_add_ext_s(LDAP *ld, const char *dn, LDAPMod **attrs, LDAPControl **sctrls,
                   LDAPControl **cctrls) {
  CL_DEBUG(kLevelTrace, "ldap_add_ext_s: dn=<%s>, attrs=%p, serverctrls %p, clientctrls %p\n",
           dn ? dn : "", static_cast<void *>(attrs), static_cast<void *>(sctrls),
           static_cast<void *>(cctrls));
  // rc is kept in a local just so that the closing trace covers all three outcomes: a refused
  // frame, a failed send or wait, and the server's answer.
  int rc = framedWait(
      ld, [&](int *id) { return ldap_add_ext_int(ld, dn, attrs, sctrls, cctrls, id); },
      "ldap_add_ext_s: ldap_add_ext failed with rc=%d\n",
      "ldap_add_ext_s: ldap_result failed with rc=%d\n");
  CL_DEBUG(kLevelTrace, "ldap_add_ext_s: returning rc = %d\n", rc);
  return rc;
}

int ldap_add(LDAP *ld, const char *dn, LDAPMod **attrs) {
  CL_DEBUG(kLevelTrace, "ldap_add\n");
  int id = -1;
  int rc = ldap_add_ext(ld, dn, attrs, nullptr, nullptr, &id);
  return idOrMinusOne(rc, id);
}

int ldap_add_s(LDAP *ld, const char *dn, LDAPMod **attrs) {
  CL_DEBUG(kLevelTrace, "ldap_add_s\n");
  int rc = ldap_add_ext_s(ld, dn, attrs, nullptr, nullptr);
  CL_DEBUG(kLevelTrace, "ldap_add_s: returning rc=%d\n", rc);
  return rc;
}

// Delete.

int ldap_delete_ext(LDAP *ld, const char *dn, LDAPControl **sctrls, LDAPControl **cctrls,
                    int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_delete_ext\n");
  return framedRequest(ld, "ldap_delete_ext: returning rc=%d\n",
                       [&] { return ldap_delete_ext_int(ld, dn, sctrls, cctrls, msgidp); });
}

int ldap_delete_ext_s(LDAP *ld, const char *dn, LDAPControl **sctrls, LDAPControl **cctrls) {
  CL_DEBUG(kLevelTrace, "ldap_delete_ext_s\n");
  return framedWait(
      ld, [&](int *id) { return ldap_delete_ext_int(ld, dn, sctrls, cctrls, id); },
      "ldap_delete_ext_s: ldap_delete_ext failed with rc=%d\n",
      "ldap_delete_ext_s: ldap_result failed rc=%d\n");
}

int ldap_delete(LDAP *ld, const char *dn) {
  CL_DEBUG(kLevelTrace, "ldap_delete: ld(%p) dn(%s)\n", static_cast<void *>(ld), dn ? dn : "");
  int id = -1;
  // The id is written through the pointer before idOrMinusOne reads it; with a non-zero rc its
  // content is ignored.
  int rc = ldap_delete_ext(ld, dn, nullptr, nullptr, &id);
  return idOrMinusOne(rc, id);
}

int ldap_delete_s(LDAP *ld, const char *dn) {
  CL_DEBUG(kLevelTrace, "ldap_delete_s\n");
  int rc = ldap_delete_ext_s(ld, dn, nullptr, nullptr);
  CL_DEBUG(kLevelTrace, "ldap_delete_s: returning rc=%d\n", rc);
  return rc;
}

// Modify DN.

int ldap_rename(LDAP *ld, const char *dn, const char *newrdn, const char *newparent,
                int deleteoldrdn, LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_rename: dn(%s) newrdn(%s) deleteoldrdn(%d)\n", dn ? dn : "",
           newrdn ? newrdn : "", deleteoldrdn);
  return framedRequest(ld, nullptr, [&] {
    // A null newparent is legal and passes through the checked layer; the worker then leaves the
    // new superior out of the request.
    return ldap_rename_int(ld, dn, newrdn, newparent, deleteoldrdn, sctrls, cctrls, msgidp);
  });
}

int ldap_rename_s(LDAP *ld, const char *dn, const char *newrdn, const char *newparent,
                  int deleteoldrdn, LDAPControl **sctrls, LDAPControl **cctrls) {
  CL_DEBUG(kLevelTrace, "ldap_rename_s\n");
  // The closing true sets minusOne: a request that could not be sent or waited for gives -1, with
  // the code left in the session. A result code sent by the server still comes back unchanged, so
  // callers must tell -1 from a positive refusal.
  return framedWait(
      ld,
      [&](int *id) {
        return ldap_rename_int(ld, dn, newrdn, newparent, deleteoldrdn, sctrls, cctrls, id);
      },
      "ldap_rename_s: ldap_rename failed with rc=%d\n", "ldap_rename_s: ldap_result failed rc=%d\n",
      true);
}

int ldap_modrdn(LDAP *ld, const char *dn, const char *newrdn, int deleteoldrdn) {
  int id = -1;
  // The null parent keeps the entry under its present superior; this older form can change just
  // the RDN.
  int rc = ldap_rename(ld, dn, newrdn, nullptr, deleteoldrdn, nullptr, nullptr, &id);
  return idOrMinusOne(rc, id);
}

int ldap_modrdn_s(LDAP *ld, const char *dn, const char *newrdn, int deleteoldrdn) {
  CL_DEBUG(kLevelTrace, "ldap_modrdn_s\n");
  int rc = ldap_rename_s(ld, dn, newrdn, nullptr, deleteoldrdn, nullptr, nullptr);
  CL_DEBUG(kLevelTrace, "ldap_modrdn_s: returning rc=%d\n", rc);
  return rc;
}

// Compare.

int ldap_compare_ext(LDAP *ld, const char *dn, const char *attr, const struct berval *value,
                     LDAPControl **sctrls, LDAPControl **cctrls, int *msgidp) {
  return framedRequest(ld, nullptr, [&] {
    return ldap_compare_ext_int(ld, dn, attr, value, sctrls, cctrls, msgidp);
  });
}

int ldap_compare_ext_s(LDAP *ld, const char *dn, const char *attr, const struct berval *value,
                       LDAPControl **sctrls, LDAPControl **cctrls) {
  CL_DEBUG(kLevelTrace, "ldap_compare_ext_s\n");
  // An answered compare does not end in 0: a match returns LDAP_COMPARE_TRUE (6) and a mismatch
  // LDAP_COMPARE_FALSE (5). Testing the return value for 0 would take both for errors.
  return framedWait(
      ld, [&](int *id) { return ldap_compare_ext_int(ld, dn, attr, value, sctrls, cctrls, id); },
      "ldap_compare_ext_s: ldap_compare_ext failed rc=%d\n",
      "ldap_compare_ext_s: ldap_result failed rc=%d\n");
}

int ldap_compare(LDAP *ld, const char *dn, const char *attr, const char *value) {
  CL_DEBUG(kLevelTrace, "ldap_compare\n");
  // The value is checked before copyValue, since strlen cannot take null. No frame is open yet, so
  // validHandle decides whether there is a session to store the error in.
  if (!value) {
    if (validHandle(ld))
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return -1;
  }
  struct berval bv;
  if (copyValue(value, &bv) != 0) {
    if (validHandle(ld))
      ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  int id = -1;
  int rc = ldap_compare_ext(ld, dn, attr, &bv, nullptr, nullptr, &id);
  // The copy goes as soon as the request call returns, on success and failure alike. The worker
  // therefore has to encode the value during the call and must not keep a pointer to it.
  std::free(bv.bv_val);
  return idOrMinusOne(rc, id);
}

int ldap_compare_s(LDAP *ld, const char *dn, const char *attr, const char *value) {
  CL_DEBUG(kLevelTrace, "ldap_compare_s\n");
  // A null handle gives -1 here, before the frame could refuse it with its own code as it does for
  // ldap_delete_s.
  if (!ld)
    return -1;
  if (!dn || !attr || !value) {
    // A handle can be non-null and still not valid. The error is stored just when it is valid, but
    // the code is returned either way.
    if (validHandle(ld))
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return LDAP_PARAM_ERROR;
  }
  struct berval bv;
  if (copyValue(value, &bv) != 0) {
    if (validHandle(ld))
      ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return LDAP_NO_MEMORY;
  }
  int rc = ldap_compare_ext_s(ld, dn, attr, &bv, nullptr, nullptr);
  CL_DEBUG(kLevelTrace, "ldap_compare_s: returning rc=%d\n", rc);
  // The copy must outlive the whole synchronous call, so it is released after the result has come
  // back.
  std::free(bv.bv_val);
  return rc;
}

// Modification records.

void ldap_mods_free(LDAPMod **mods, int freemods) {
  if (!mods)
    return;
  // The array ends at its first null pointer; without one the loop would run past the end. Records
  // and their parts are released with free, so they must come from malloc, calloc or strdup.
  for (LDAPMod **m = mods; *m; ++m) {
    std::free((*m)->mod_type);
    // The flag in mod_op says which kind of value array the record holds. It has to match how the
    // record was filled, or the values are released as the wrong type.
    if ((*m)->mod_op & LDAP_MOD_BVALUES) {
      // A null array is allowed, as in a delete of a whole attribute.
      if ((*m)->mod_bvalues) {
        // Each berval is its own allocation beside its bytes, so the bytes go first, then the
        // struct, and the pointer array after the loop.
        for (struct berval **v = (*m)->mod_bvalues; *v; ++v) {
          std::free((*v)->bv_val);
          std::free(*v);
        }
        std::free((*m)->mod_bvalues);
      }
    } else {
      ldap_value_free((*m)->mod_values);
    }
    std::free(*m);
  }
  // With freemods 0 the array stays with the caller, but its slots still point at released
  // records. They must be refilled or set to null before the array is used again.
  if (freemods)
    std::free(mods);
}

} // extern "C"
