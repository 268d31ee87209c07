// options.cpp - reading and changing a session's options, and the
// process-wide default handle that stands in for a null handle.
//
// The option calls take the handle lock themselves instead of the operation
// frame, so they still reach a handle whose unbind has begun. On a
// version-3 handle the numeric options are passed by address; on a
// version-2 handle every option but the protocol version is the argument
// itself.
#include "client/session/session_internal.h"

#include "client/include/ldap_controls.h"
#include "client/include/ldap_locks.h"
#include "client/include/ldap_xlate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// Reads and changes the option fields of a session while holding its ld_lock. ldap_set_option and
// ldap_get_option go through lockOptionHandle, which swaps a null handle for the global default,
// then leave the work to the direct forms, which expect the lock to be held. Before a set, a
// number passed by address is fetched and carried on inside the pointer argument, so the direct
// form sees one convention. The default handle is built once, on first use, and shared by the
// whole process.
LDAP g_ld_global_default;
// Becomes 1 only after the default handle is complete, so it can be tested without the mutex.
int g_ld_set_global_default = 0;

const char kVendorName[] = "WEV directory client";

// On a version-3 handle ldap_set_option reads an int through the argument of each option listed
// here. An option whose value is itself a pointer must stay out.
bool isPointerOption(int option) {
  switch (option) {
  case 0: case 1: case 3: case 4: case 5: case 6: case 8: case 53: case 54:
    return true;
  default:
    return false;
  }
}

// The range is checked on the long, before narrowing to int. A refused value leaves the field
// alone: version 4 against 2 to 3 gives LDAP_PARAM_ERROR and keeps the old version. Success clears
// the handle's error.
int setInt(LDAP *ld, int *field, long value, long lo, long hi) {
  int rc = (value < lo || value > hi) ? LDAP_PARAM_ERROR : 0;
  if (rc == 0)
    *field = static_cast<int>(value);
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

// The caller's information record must say version 1; otherwise it is
// told the version and the call fails.
int checkInfoVersion(int *version) {
  if (version && *version == 1)
    return 0;
  if (version)
    *version = 1;
  return LDAP_PARAM_ERROR;
}

// The old list is freed before the copy, so list must not be the one *field holds, and a failed
// copy does not bring the old controls back.
int setControls(LDAP *ld, LDAPControl ***field, LDAPControl **list) {
  ldap_controls_free(*field);
  *field = nullptr;
  int rc = ldap_copy_controls(field, list);
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

} // namespace

extern "C" {

LDAP *ld_set_global_default(void) {
  if (__atomic_load_n(&g_ld_set_global_default, __ATOMIC_ACQUIRE))
    return &g_ld_global_default;
  // The mutexes must exist before the default-handle mutex can be taken, hence this order.
  if (ldap_init_all_global_mutex() != 0 || ldap_lock_def_ld_mutex() != 0)
    return nullptr;
  // Tested again under the mutex: a thread that waited here while another built the handle would
  // otherwise wipe it while in use.
  if (!g_ld_set_global_default) {
    std::memset(&g_ld_global_default, 0, sizeof g_ld_global_default);
    std::memcpy(g_ld_global_default.ld_eyecatcher, "LDAP HDL", 8);
    // Fields not set here keep the zero from memset; ld_xlate is one, so ldap_is_xlate_mode_set
    // answers 1 for an untouched default.
    g_ld_global_default.ld_flags = kFlagReferrals;
    g_ld_global_default.ld_version = 3;
    g_ld_global_default.ld_refhoplimit = 10;
    int rc = pthread_mutex_init(&g_ld_global_default.ld_lock, nullptr);
    if (rc != 0)
      CL_DEBUG(kLevelError, "ld_set_global_default: pthread_mutex_init failed, errno %d\n", rc);
    pthread_mutex_init(&g_ld_global_default.ld_err_lock, nullptr);
    // Stored last, with release order, to pair with the acquire load at the top: whoever reads 1
    // sees the finished fields.
    __atomic_store_n(&g_ld_set_global_default, 1, __ATOMIC_RELEASE);
  }
  ldap_unlock_def_ld_mutex();
  return &g_ld_global_default;
}

int ldap_set_option_direct(LDAP *ld, int option, const void *value) {
  // Computed for every option, but meaningful only for the numeric ones; the others use value as a
  // pointer.
  auto num = static_cast<long>(reinterpret_cast<intptr_t>(value));
  int rc = 0;
  switch (option) {
  case LDAP_OPT_SIZELIMIT:
    return setInt(ld, &ld->ld_sizelimit, num, 0, INT32_MAX);
  case LDAP_OPT_TIMELIMIT:
    return setInt(ld, &ld->ld_timelimit, num, 0, INT32_MAX);
  case LDAP_OPT_DEREF:
    // The cast keeps the low 32 bits, so with a 64-bit long -1 becomes 4294967295 and fails the
    // upper bound.
    return setInt(ld, &ld->ld_deref, static_cast<unsigned>(num), 0, 3);
  case LDAP_OPT_REFERRALS:
  case LDAP_OPT_RESTART: {
    unsigned bit = option == LDAP_OPT_REFERRALS ? kFlagReferrals : kFlagRestart;
    if (num != 0 && num != 1)
      rc = LDAP_PARAM_ERROR;
    else if (num)
      ld->ld_flags |= bit;
    else
      ld->ld_flags &= ~bit;
    break;
  }
  case LDAP_OPT_REFERRAL_HOP_LIMIT:
  case LDAP_OPT_HOP_LIMIT:
    return setInt(ld, &ld->ld_refhoplimit, num, 0, INT32_MAX);
  case LDAP_OPT_DEBUG:
    // As an unsigned number a negative value is huge, so one comparison refuses both ends; 65535
    // is the largest mask accepted. The mask is not stored in the handle.
    if (static_cast<unsigned long>(num) >= 0x10000ul)
      rc = LDAP_PARAM_ERROR;
    else
      setDebugMask(static_cast<unsigned>(num));
    break;
  case LDAP_OPT_SSL_TIMEOUT:
    return setInt(ld, &ld->ld_ssl_timeout, static_cast<unsigned>(num), 0, 86400);
  case LDAP_OPT_REBIND_PROC:
    ld->ld_rebind_proc = reinterpret_cast<LDAPRebindProc>(const_cast<void *>(value));
    break;
  case LDAP_OPT_PROTOCOL_VERSION:
    // The new version also decides how later ldap_set_option calls on this handle read their
    // numeric arguments.
    return setInt(ld, &ld->ld_version, num, 2, 3);
  case LDAP_OPT_SERVER_CONTROLS:
    return setControls(ld, &ld->ld_sctrls, static_cast<LDAPControl **>(const_cast<void *>(value)));
  case LDAP_OPT_CLIENT_CONTROLS: {
    auto **list = static_cast<LDAPControl **>(const_cast<void *>(value));
    // The whole list is checked before setControls frees the old one, so a critical control leaves
    // ld_cctrls unchanged. A null list passes and goes on to setControls.
    for (int i = 0; list && list[i]; ++i)
      if (list[i]->ldctl_iscritical) {
        ldap_set_lderrno_direct(ld, 12, nullptr, nullptr);
        return 12;
      }
    return setControls(ld, &ld->ld_cctrls, list);
  }
  case LDAP_OPT_USER_FLAG:
    return setInt(ld, &ld->ld_opt52, num, 0, 1);
  case LDAP_OPT_SASL_MODE:
    return setInt(ld, &ld->ld_opt54, num, 2, 3);
  case LDAP_OPT_UTF8_PASSTHROUGH:
    return setInt(ld, &ld->ld_xlate, num, 0, 1);
  case LDAP_OPT_SSL_CIPHER:
    return ldap_set_cipher_direct(ld, static_cast<const char *>(value));
  default:
    // Read-only and unknown options are refused.
    rc = LDAP_PARAM_ERROR;
    break;
  }
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

// The handle an option call works on (the global default for null),
// locked: 0, or the code to return.
static int lockOptionHandle(LDAP **ld) {
  // The replacement is written back through ld, because the caller must work on and unlock the
  // handle that was locked here.
  if (!*ld)
    *ld = ld_set_global_default();
  // The check comes before locking, as the mutex lies inside the handle.
  if (!*ld || !validHandle(*ld))
    return LDAP_PARAM_ERROR;
  if (CL_LOCK(&(*ld)->ld_lock) != 0) {
    ldap_set_lderrno_direct(*ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  return 0;
}

int ldap_set_option(LDAP *ld, int option, const void *value) {
  if (int refused = lockOptionHandle(&ld))
    return refused;
  int rc;
  const void *arg = value;
  // The protocol version is read by address on every handle. For other options a version-2 caller
  // passes 100 as the pointer itself, while a version-3 caller passes the address of an int
  // holding 100. Null is therefore refused only where it would be dereferenced.
  if (option == LDAP_OPT_PROTOCOL_VERSION || (ld->ld_version >= 3 && isPointerOption(option))) {
    if (!value) {
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      CL_UNLOCK(&ld->ld_lock);
      return LDAP_PARAM_ERROR;
    }
    // Widening through intptr_t keeps the sign, so -1 still arrives as -1 for the range checks.
    arg = reinterpret_cast<const void *>(static_cast<intptr_t>(*static_cast<const int *>(value)));
  }
  if (ld->ld_version >= 3 && (option == LDAP_OPT_API_INFO || option == LDAP_OPT_API_FEATURE_INFO)) {
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    rc = LDAP_PARAM_ERROR;
  } else {
    rc = ldap_set_option_direct(ld, option, arg);
  }
  CL_UNLOCK(&ld->ld_lock);
  return rc;
}

// What out points to depends on the option: an int, a string pointer, a control list or a record
// pointer. iout is used only for the int options.
int ldap_get_option_direct(LDAP *ld, int option, void *out) {
  int *iout = static_cast<int *>(out);
  int rc = 0;
  switch (option) {
  case LDAP_OPT_SIZELIMIT: *iout = ld->ld_sizelimit; break;
  case LDAP_OPT_TIMELIMIT: *iout = ld->ld_timelimit; break;
  case LDAP_OPT_REFERRALS: *iout = (ld->ld_flags & kFlagReferrals) ? 1 : 0; break;
  case LDAP_OPT_DEREF: *iout = ld->ld_deref; break;
  case LDAP_OPT_RESTART: *iout = (ld->ld_flags & kFlagRestart) ? 1 : 0; break;
  case LDAP_OPT_REFERRAL_HOP_LIMIT:
  case LDAP_OPT_HOP_LIMIT: *iout = ld->ld_refhoplimit; break;
  case LDAP_OPT_DEBUG:
    *iout = static_cast<int>(debugMask());
    break;
  case LDAP_OPT_SSL_CIPHER:
    // An unset cipher and a failed copy give the same code. On success the string is the caller's
    // own copy.
    if (!ld->ld_ssl_cipher || !(*static_cast<char **>(out) = strdup(ld->ld_ssl_cipher)))
      rc = LDAP_PARAM_ERROR;
    break;
  case LDAP_OPT_SSL_TIMEOUT: *iout = ld->ld_ssl_timeout; break;
  case LDAP_OPT_REBIND_PROC:
    *static_cast<LDAPRebindProc *>(out) = ld->ld_rebind_proc;
    break;
  case LDAP_OPT_SSL_ACTIVE:
  case LDAP_OPT_TLS_ACTIVE:
  case LDAP_OPT_SECURE_CONNECTION: {
    // Without a secure-socket record on the default connection the answer
    // is 0: the caller's variable is always written.
    LDAPConn *lc = ld->ld_defconn;
    *iout = 0;
    if (lc && lc->lconn_sb && lc->lconn_sb->secure) {
      // Any secure connection answers 1 here. The other two options exclude each other: with
      // ld_ssl at 1, LDAP_OPT_SSL_ACTIVE gives 1 and LDAP_OPT_TLS_ACTIVE 0; with another value it
      // is the reverse.
      if (option == LDAP_OPT_SECURE_CONNECTION)
        *iout = 1;
      else
        *iout = (option == LDAP_OPT_SSL_ACTIVE) == (ld->ld_ssl == 1) ? 1 : 0;
    }
    break;
  }
  case LDAP_OPT_PROTOCOL_VERSION: *iout = ld->ld_version; break;
  case LDAP_OPT_SERVER_CONTROLS:
  case LDAP_OPT_CLIENT_CONTROLS:
    rc = ldap_copy_controls(static_cast<LDAPControl ***>(out),
                            option == LDAP_OPT_SERVER_CONTROLS ? ld->ld_sctrls : ld->ld_cctrls);
    break;
  case LDAP_OPT_API_INFO: {
    LDAPAPIInfo *info = *static_cast<LDAPAPIInfo **>(out);
    // On a mismatch only the version field is written; a caller that sent 0 finds 1 there and can
    // ask again.
    if ((rc = checkInfoVersion(info ? &info->ldapai_info_version : nullptr)) != 0)
      break;
    info->ldapai_api_version = 2004;
    info->ldapai_protocol_version = 3;
    info->ldapai_extensions = nullptr;
    // Points at the constant itself, so the caller must neither write to it nor free it.
    info->ldapai_vendor_name = const_cast<char *>(kVendorName);
    info->ldapai_vendor_version = 510;
    break;
  }
  case LDAP_OPT_API_FEATURE_INFO: {
    LDAPAPIFeatureInfo *info = *static_cast<LDAPAPIFeatureInfo **>(out);
    if ((rc = checkInfoVersion(info ? &info->ldapaif_info_version : nullptr)) != 0)
      break;
    info->ldapaif_name = nullptr;
    info->ldapaif_version = 0;
    break;
  }
  case LDAP_OPT_HOST_NAME: {
    // The connection in use: during a rebind procedure, the referred one.
    const LDAPConn *lc = get_default_connection(ld);
    const char *h = lc ? lc->lconn_host : ld->ld_defhost;
    char **sout = static_cast<char **>(out);
    *sout = nullptr;
    // With neither a connection nor a default host the call succeeds and leaves null; only a
    // failed copy is an error.
    if (h && !(*sout = strdup(h)))
      rc = LDAP_PARAM_ERROR;
    break;
  }
  case LDAP_OPT_ERROR_NUMBER: *iout = ldap_get_errno_direct(ld); break;
  case LDAP_OPT_ERROR_STRING: *static_cast<char **>(out) = nullptr; break;
  case LDAP_OPT_EXT_ERROR: *iout = ldap_get_exterror_direct(ld); break;
  case LDAP_OPT_USER_FLAG: *iout = ld->ld_opt52; break;
  case LDAP_OPT_SASL_MODE: *iout = ld->ld_opt54; break;
  case LDAP_OPT_SASL_STATE: *iout = ld->ld_opt55; break;
  case LDAP_OPT_UTF8_PASSTHROUGH: *iout = ld->ld_xlate; break;
  default:
    // Certificate and SSL-environment texts come from the SSL layer.
    rc = ldap_ssl_get_option(ld, option, out);
    break;
  }
  // Success leaves the stored error alone, so reading LDAP_OPT_ERROR_NUMBER does not erase what it
  // reports.
  if (rc != 0)
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

int ldap_get_option(LDAP *ld, int option, void *out) {
  if (!out)
    return LDAP_PARAM_ERROR;
  if (int refused = lockOptionHandle(&ld))
    return refused;
  int rc = ldap_get_option_direct(ld, option, out);
  CL_UNLOCK(&ld->ld_lock);
  return rc;
}

// The inverse of the passthrough option: 0 there gives 1 here. A failed read also gives 0. It
// takes ld_lock through ldap_get_option, so the caller must not hold it.
int ldap_is_xlate_mode_set(LDAP *ld) {
  int passthrough = 1;
  if (ldap_get_option(ld, LDAP_OPT_UTF8_PASSTHROUGH, &passthrough) != 0)
    return 0;
  return passthrough == 0 ? 1 : 0;
}

} // extern "C"
