// credentials.cpp - whether an account can be used.
//
// The administration tools ask this before they configure anything for an
// account. As root, the account is tried: su switches to it and runs
// "exit 0" in its shell, so an unknown, expired or shell-less account
// fails; the password is not examined. Without root nothing is tried and
// the answer is 0. su runs from an argument vector, never through a shell,
// and the name reaches it only after the metacharacter and existence
// checks.
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"
#include "ossupport/spawn.h"

#include <crypt.h>
#include <shadow.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using wevos::kDebugLevel;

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
  if (static_cast<int>(getuid()) != wev_getpwnam_uid("root"))
    return OS_SUCCESS;

  const std::string program = "/usr/bin/su";
  std::string name(user);
  // "--" keeps a name that begins with "-" from reading as an option; what
  // follows the name goes to the account's shell.
  std::vector<char *> argv = {const_cast<char *>("su"), const_cast<char *>("--"), name.data(),
                              const_cast<char *>("-c"), const_cast<char *>("exit 0"), nullptr};
  OS_DEBUG(kDebugLevel, "isValidUser: command=%s -- %s -c \"exit 0\".\n", program.c_str(), user);
  int err = 0;
  const int status = wevos::runQuietly(program, argv, err);
  if (status < 0) {
    OS_DEBUG(kDebugLevel, "isValidUser: cannot run %s - errno=%d\n", program.c_str(), err);
    return OS_OTHER;
  }
  if (status != 0) {
    OS_DEBUG(kDebugLevel, "isValidUser: command rc=%d.\n", status);
    return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  }
  return OS_SUCCESS;
}

// The password is compared with the account's shadow entry, the way the
// database client checks an account that attaches for the first time: the
// whole hash, in constant time. Only root can read the entries; for anyone
// else the answer is 0 and the database's own check decides later.
extern "C" int isUserPassword(const char *user, const char *password) {
  OS_TRACE(0x3E050D00);
  if (user == nullptr || password == nullptr) return OS_EXIT_RC(OS_PARAM_ERROR);
  if (!doesUserExist(user)) return OS_NO_SUCH_OBJECT;
  if (geteuid() != 0) return OS_SUCCESS;
  struct spwd entry, *found = nullptr;
  std::vector<char> buf(16384);
  if (getspnam_r(user, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->sp_pwdp == nullptr) {
    OS_DEBUG(kDebugLevel, "isUserPassword: no shadow entry for %s.\n", user);
    return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  }
  const char *stored = found->sp_pwdp;
  // A locked or empty entry accepts no password.
  if (*stored == '\0' || *stored == '!' || *stored == '*') return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char *hashed = crypt_r(password, stored, &data);
  const size_t n = std::strlen(stored);
  if (hashed == nullptr || std::strlen(hashed) != n) return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(hashed[i] ^ stored[i]);
  if (diff != 0) return OS_EXIT_RC(OS_INVALID_CREDENTIALS);
  return OS_SUCCESS;
}
