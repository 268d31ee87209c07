// errors.cpp - the per-thread error state of a session, the texts of the
// result codes and password-policy errors, and turning a received result
// into the error state.
//
// Each thread that calls into a handle gets its own record in ld_errors,
// found by thread id under ld_err_lock, so that concurrent threads on one
// handle each read back the error of their own last call.
#include "client/session/session_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

extern "C" {

const LDAPErrorText ldap_errlist[] = {
    {0, "Success"}, {1, "Operations error"}, {2, "Protocol error"}, {3, "Timelimit exceeded"},
    {4, "Sizelimit exceeded"}, {5, "Compare false"}, {6, "Compare true"},
    {7, "Strong authentication not supported"}, {8, "Strong authentication required"},
    {9, "Partial results and referral received"}, {10, "Referral returned"},
    {11, "Administration limit exceeded"}, {12, "Critical extension not supported"},
    {13, "Confidentiality is required"}, {14, "SASL Bind in progress"},
    {16, "No such attribute"}, {17, "Undefined attribute type"}, {18, "Inappropriate matching"},
    {19, "Constraint violation"}, {20, "Type or value exists"}, {21, "Invalid syntax"},
    {32, "No such object"}, {33, "Alias problem"}, {34, "Invalid DN syntax"},
    {35, "Object is a leaf"}, {36, "Alias dereferencing problem"},
    {48, "Inappropriate authentication"}, {49, "Invalid credentials"},
    {50, "Insufficient access"}, {51, "DSA is busy"}, {52, "DSA is unavailable"},
    {53, "DSA is unwilling to perform"}, {54, "Loop detected"}, {64, "Naming violation"},
    {65, "Object class violation"}, {66, "Operation not allowed on nonleaf"},
    {67, "Operation not allowed on RDN"}, {68, "Already exists"},
    {69, "Cannot modify object class"}, {70, "Results too large"},
    {71, "Affects multiple DSAS"}, {80, "Unknown error"}, {81, "Can't contact LDAP server"},
    {82, "Local error"}, {83, "Encoding error"}, {84, "Decoding error"}, {85, "Timed out"},
    {86, "Unknown authentication method"}, {87, "Bad search filter"},
    {88, "User cancelled operation"}, {89, "Bad parameter to an ldap routine"},
    {90, "Out of memory"}, {91, "Connection error"}, {92, "Not Supported"},
    {93, "Control not found"}, {94, "No results returned"}, {95, "More result to return"},
    {96, "URL doesn't begin with ldap://"}, {97, "URL has no DN (required)"},
    {98, "URL scope string is invalid"}, {99, "can't allocate memory space"},
    {100, "Client loop"}, {101, "Referral limit exceeded"},
    {112, "ldap_ssl_client_init successfully called previously in this process."},
    {113, "SSL initialization call failed"},
    {114, "Call ldap_ssl_client_init before attempting to use an ssl connection"},
    {115, "An invalid ssl parameter was previously specified."},
    {116, "Failed to connect to ssl server."},
    {117, "Failed to identify the maximum SSL encryption level for this host."},
    {118, "The SSL library cannot be loaded."}, {119, "SSL Keyring file not found"},
    {120, "SSL password not specified"}, {128, "No explicit owner found"},
    {129, "Could not obtain lock"}, {133, "LDAP servers found"}, {134, "Truncated DNS results"},
    {135, "Invalid DNS data"}, {136, "Can't resolve system domain or nameserver"},
    {137, "DNS Configuration file error"}, {160, "Output buffer overflow"},
    {161, "Input buffer truncated"}, {162, "Unusable input character"},
    {163, "No codeset point to map to"}, {176, "NT Registry file not found"},
    {177, "Cannot open NT Registry"}, {178, "Cannot find NT Registry entry"},
    {192, "Plugin configuration file not opened"}, {193, "Plugin library not loaded"},
    {194, "Plugin function not resolved"}, {195, "Plugin library not initialized"},
    {196, "Plugin function could not bind"}, {208, "gss_init_sec_context failed"},
    {-1, nullptr}};

const LDAPErrorText ldap_ctrlerr[] = {
    {0, "Success"},
    {1, "Warning, time before expiration is %ld"},
    {2, "Warning, %ld grace logins remain"},
    {3, "Error, Password has expired"},
    {4, "Error, Account is locked"},
    {5, "Error, Password must be changed after reset"},
    {6, "Error, Password may not be modified"},
    {7, "Error, Must supply old password"},
    {8, "Error, Invalid password syntax"},
    {9, "Error, Password too short"},
    {10, "Error, Password too young"},
    {11, "Error, Password in History"},
    {-1, nullptr}};

} // extern "C"

namespace {

const char *lookup(const LDAPErrorText *table, int code) {
  for (const LDAPErrorText *p = table; p->code != -1; ++p)
    if (p->code == code)
      return p->text;
  return "Unknown error";
}

ErrorRecord *findRecord(LDAP *ld) {
  pthread_t self = pthread_self();
  for (ErrorRecord *r = ld->ld_errors; r; r = r->next)
    if (pthread_equal(r->thread, self))
      return r;
  return nullptr;
}

// The calling thread's record on the handle it last set an error on. A
// record lives as long as its handle and only its own thread changes it,
// so the thread may read it without the lock.
struct CachedRecord {
  const LDAP *ld;
  unsigned long long serial;
  ErrorRecord *record;
};
thread_local CachedRecord cachedRecord{nullptr, 0, nullptr};

bool copyText(const char *in, char **out) {
  *out = nullptr;
  if (!in)
    return true;
  *out = strdup(in);
  return *out != nullptr;
}

} // namespace

extern "C" {

const char *ldap_err2string(int code) { return lookup(ldap_errlist, code); }
const char *ldap_pwdpolicy_err2string(int code) { return lookup(ldap_ctrlerr, code); }

int ldap_set_lderrno_direct(LDAP *ld, int code, const char *matched, const char *text) {
  if (!ld)
    return LDAP_PARAM_ERROR;
  // Clearing a state that is clear already (what every walking call does
  // first) changes nothing: no lock, no write.
  if (code == 0 && !matched && !text && cachedRecord.ld == ld && cachedRecord.serial == ld->ld_serial) {
    const ErrorRecord *r = cachedRecord.record;
    if (r->code == 0 && !r->matched && !r->text)
      return 0;
  }
  if (CL_LOCK(&ld->ld_err_lock) != 0)
    return LDAP_LOCK_ERROR;
  int rc = 0;
  char *m = nullptr, *t = nullptr;
  if (!copyText(matched, &m) || !copyText(text, &t)) {
    std::free(m);
    std::free(t);
    rc = LDAP_NO_MEMORY;
  } else if (ErrorRecord *r = findRecord(ld)) {
    std::free(r->matched);
    std::free(r->text);
    r->matched = m;
    r->text = t;
    r->code = code;
    cachedRecord = {ld, ld->ld_serial, r};
  } else if (auto *n = static_cast<ErrorRecord *>(std::calloc(1, sizeof(ErrorRecord)))) {
    n->thread = pthread_self();
    n->code = code;
    n->matched = m;
    n->text = t;
    n->next = ld->ld_errors;
    ld->ld_errors = n;
    cachedRecord = {ld, ld->ld_serial, n};
  } else {
    std::free(m);
    std::free(t);
    rc = LDAP_NO_MEMORY;
  }
  CL_UNLOCK(&ld->ld_err_lock);
  return rc;
}

int ldap_get_errno_direct(LDAP *ld) {
  if (!ld)
    return LDAP_PARAM_ERROR;
  if (CL_LOCK(&ld->ld_err_lock) != 0)
    return LDAP_LOCK_ERROR;
  ErrorRecord *r = findRecord(ld);
  int code = r ? r->code : 0;
  CL_UNLOCK(&ld->ld_err_lock);
  return code;
}

int ldap_get_lderrno_direct(LDAP *ld, char **matched, char **text) {
  if (matched)
    *matched = nullptr;
  if (text)
    *text = nullptr;
  if (!ld)
    return LDAP_PARAM_ERROR;
  if (CL_LOCK(&ld->ld_err_lock) != 0)
    return LDAP_LOCK_ERROR;
  ErrorRecord *r = findRecord(ld);
  int code = 0;
  if (r) {
    code = r->code;
    if (matched && r->matched)
      *matched = strdup(r->matched);
    if (text && r->text)
      *text = strdup(r->text);
  }
  CL_UNLOCK(&ld->ld_err_lock);
  return code;
}

int ldap_set_exterror_direct(LDAP *ld, int number) {
  if (!ld)
    return LDAP_PARAM_ERROR;
  if (CL_LOCK(&ld->ld_err_lock) != 0)
    return LDAP_LOCK_ERROR;
  int rc = 0;
  ErrorRecord *r = findRecord(ld);
  if (!r) {
    r = static_cast<ErrorRecord *>(std::calloc(1, sizeof(ErrorRecord)));
    if (r) {
      r->thread = pthread_self();
      r->next = ld->ld_errors;
      ld->ld_errors = r;
    }
  }
  if (r)
    r->ext = number;
  else
    rc = LDAP_NO_MEMORY;
  CL_UNLOCK(&ld->ld_err_lock);
  return rc;
}

int ldap_get_exterror_direct(LDAP *ld) {
  if (!ld)
    return LDAP_PARAM_ERROR;
  if (CL_LOCK(&ld->ld_err_lock) != 0)
    return LDAP_LOCK_ERROR;
  ErrorRecord *r = findRecord(ld);
  int n = r ? r->ext : 0;
  CL_UNLOCK(&ld->ld_err_lock);
  return n;
}

void ldap_delete_error_msgs(ErrorRecord *list) {
  while (list) {
    ErrorRecord *next = list->next;
    std::free(list->matched);
    std::free(list->text);
    std::free(list);
    list = next;
  }
}

int ldap_get_errno(LDAP *ld) {
  return framed(ld, -1, [&] { return ldap_get_errno_direct(ld); });
}
int ldap_get_lderrno(LDAP *ld, char **matched, char **text) {
  return framed(ld, -1, [&] { return ldap_get_lderrno_direct(ld, matched, text); });
}
int ldap_set_lderrno(LDAP *ld, int code, const char *matched, const char *text) {
  return framed(ld, -1, [&] { return ldap_set_lderrno_direct(ld, code, matched, text); });
}
int ldap_get_exterror(LDAP *ld) {
  return framed(ld, -1, [&] { return ldap_get_exterror_direct(ld); });
}

int ldap_result2error_direct(LDAP *ld, LDAPMessage *result, int freeit) {
  if (!result) {
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return LDAP_PARAM_ERROR;
  }
  LDAPMessage *last = result;
  while (last->lm_next)
    last = last->lm_next;
  int code;
  if (last->lm_msgtype == LDAP_RES_SEARCH_ENTRY || last->lm_msgtype == LDAP_RES_SEARCH_REFERENCE) {
    code = LDAP_PARAM_ERROR;
    ldap_set_lderrno_direct(ld, code, nullptr, nullptr);
  } else {
    char *matched = nullptr, *text = nullptr;
    long lcode = 0;
    BerElement *ber = privateCopy(last);
    if (ber && fber_scanf(ber, "{iaa}", &lcode, &matched, &text) != LBER_DEFAULT)
      code = static_cast<int>(lcode);
    else
      code = ber ? LDAP_DECODING_ERROR : LDAP_NO_MEMORY;
    fber_free(ber);
    ldap_set_lderrno_direct(ld, code, matched, text);
    std::free(matched);
    std::free(text);
  }
  if (freeit) {
    free_chain_handed_out(result);
  }
  return code;
}

int ldap_result2error(LDAP *ld, LDAPMessage *result, int freeit) {
  if (!result)
    return LDAP_PARAM_ERROR;
  return framed(ld, LDAP_PARAM_ERROR, [&] { return ldap_result2error_direct(ld, result, freeit); });
}

void ldap_perror(LDAP *ld, const char *prefix) {
  framed(ld, 0, [&] {
    char *matched = nullptr, *text = nullptr;
    int code = ldap_get_lderrno_direct(ld, &matched, &text);
    const char *p = prefix ? prefix : "";
    std::fprintf(stderr, "%s: %s\n", p, ldap_err2string(code));
    if (matched && *matched)
      std::fprintf(stderr, "%s: matched: %s\n", p, matched);
    if (text && *text)
      std::fprintf(stderr, "%s: additional info: %s\n", p, text);
    std::free(matched);
    std::free(text);
    std::fflush(stderr);
    return 0;
  });
}

} // extern "C"
