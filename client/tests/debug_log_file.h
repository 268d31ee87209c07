// debug_log_file.h - the library's debug lines in a temporary file of
// their own, for the tests that check what the debug output shows (and
// what it must never show).
//
//   char path[] = "/tmp/dirclient-...-XXXXXX";
//   ASSERT_NO_FATAL_FAILURE(startDebugLog(path, LDAP_DEBUG_ANY));
//   ... calls under test ...
//   std::string log = stopDebugLog(path);
#ifndef WEV_CLIENT_TESTS_DEBUG_LOG_FILE_H
#define WEV_CLIENT_TESTS_DEBUG_LOG_FILE_H

#include "support/include/debuglog.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace dirclienttest {

// Makes the file from the mkstemp template in path (rewritten with its
// name) and writes the categories of mask to it.
inline void startDebugLog(char *path, int mask) {
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(0, setDebugFileName(path));
  write_ldap_debug(mask);
}

// Turns the debug output off and closes the file: its text (the file is
// removed).
inline std::string stopDebugLog(const char *path) {
  write_ldap_debug(0);
  ldap_debug_file_close();
  std::string log = wevtest::readFile(path);
  unlink(path);
  return log;
}

} // namespace dirclienttest

#endif
