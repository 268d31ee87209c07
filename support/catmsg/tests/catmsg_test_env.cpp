/*
 * catmsg_test_env.cpp - the shared fixture of the message library tests.
 */
#include "support/catmsg/tests/catmsg_test_env.h"

#include <cstdlib>
#include <cctype>

namespace catmsgtest {

void CatmsgTest::SetUp() {
  setenv("TISDIR", CATMSG_TEST_TISDIR, 1);
  setenv("LOCPATH", CATMSG_TEST_LOCPATH, 1);
  // An empty folder: no catalog is found unless a test asks for one.
  setenv("NLSPATH", (dir_.path + "/%L/%N").c_str(), 1);
  for (const char *v : {"LANG", "LC_ALL", "LC_MESSAGES", "TIS_CODESET", "LDAP_DEBUG", "COMMONLIBS_CAT",
                        "LDAPCPPROD_CAT"})
    unsetenv(v);
}

void CatmsgTest::use_built_catalogs() const {
  setenv("NLSPATH", CATMSG_TEST_CATALOGS "/%L/%N", 1);
}

bool starts_with_stamp(const std::string &line, std::string *rest) {
  // The C locale writes "%x %X " as "mm/dd/yy hh:mm:ss ".
  static const char shape[] = "99/99/99 99:99:99 ";
  const size_t n = sizeof shape - 1;
  if (line.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == '9' ? !digit : line[i] != shape[i]) return false;
  }
  *rest = line.substr(n);
  return true;
}

} // namespace catmsgtest
