// credentials.cpp - checking an account's password.
//
// The administration tools ask whether a database administrator's account
// and password are good before they configure anything with them. The
// password is checked against the account's record in the shadow database
// with the system's own hashing; no command is run and the password is
// never written anywhere. Reading the shadow database needs root; a caller
// without it gets 80, not a pass.
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"
#include "ossupport/userdb.h"

#include <crypt.h>

#include <cstring>
#include <ctime>
#include <memory>

using wevos::kDebugLevel;

namespace {

// Compares without stopping at the first difference.
bool sameText(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  unsigned char diff = la != lb;
  for (size_t i = 0; i < la && i < lb; ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A hash field that no password can match: locked ("!..."), disabled
// ("*..."), or none at all.
bool lockedHash(const std::string &h) { return h.empty() || h[0] == '!' || h[0] == '*'; }

} // namespace

extern "C" int isValidUser(const char *user, const char *password) {
  OS_TRACE(0x3E050300);
  if (user == nullptr && password == nullptr) {
    OS_DEBUG(kDebugLevel, "isValidUser: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (user != nullptr && checkForMetaChars(user)) {
    OS_DEBUG(kDebugLevel, "isValidUser: passed in meta characters.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (!doesUserExist(user))
    return OS_NO_SUCH_OBJECT;
  if (password == nullptr) {
    OS_DEBUG(kDebugLevel, "isValidUser: passed a null password.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }

  wevos::UserRecord account;
  if (wevos::userByName(user, account) != wevos::DbResult::Found)
    return OS_NO_SUCH_OBJECT;
  // The hash is in the shadow database, or, on systems without one for this
  // account, in the password field itself.
  std::string hash = account.passwd;
  wevos::ShadowRecord shadow;
  int err = 0;
  switch (wevos::shadowByName(user, shadow, err)) {
  case wevos::DbResult::Found:
    hash = shadow.hash;
    break;
  case wevos::DbResult::Missing:
    if (hash == "x") {
      OS_DEBUG(kDebugLevel, "isValidUser: no password record for %s.\n", user);
      return OS_OTHER;
    }
    break;
  case wevos::DbResult::Failed:
    OS_DEBUG(kDebugLevel, "isValidUser: cannot read the password record of %s, errno=%d.\n",
             user, err);
    return OS_OTHER;
  }
  if (shadow.expire > 0 && time(nullptr) / 86400 >= shadow.expire) {
    OS_DEBUG(kDebugLevel, "isValidUser: the account %s has expired.\n", user);
    return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  }
  if (lockedHash(hash)) {
    OS_DEBUG(kDebugLevel, "isValidUser: the account %s is locked.\n", user);
    return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  }
  auto work = std::make_unique<crypt_data>();
  const char *computed = crypt_r(password, hash.c_str(), work.get());
  bool good = computed != nullptr && computed[0] != '*' && sameText(computed, hash.c_str());
  explicit_bzero(work.get(), sizeof *work);
  if (!good) {
    OS_DEBUG(kDebugLevel, "isValidUser: wrong password for %s.\n", user);
    return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  }
  return OS_SUCCESS;
}
