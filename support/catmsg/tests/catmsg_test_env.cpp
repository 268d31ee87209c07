/*
 * catmsg_test_env.cpp - the shared fixture of the message library tests.
 */
#include "support/catmsg/tests/catmsg_test_env.h"

#include <cstdlib>
#include <regex>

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
  static const std::regex stamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, stamp)) return false;
  *rest = m[1];
  return true;
}

} // namespace catmsgtest
