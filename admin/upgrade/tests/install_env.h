// install_env.h - the sandboxed installation of the migration tests: the
// shipped files of the earlier releases beside SchemaV6.0.
#ifndef WEV_ADMIN_UPGRADE_TESTS_INSTALL_ENV_H
#define WEV_ADMIN_UPGRADE_TESTS_INSTALL_ENV_H

#include "admin/cmdtools/tests/instsetup_env.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

namespace uptest {

inline void installEarlierReleases() {
  std::string cmd = "cp -r";
  for (const char *r : {"3.2.2", "4.1", "5.1", "5.2"})
    cmd += " " + setuptest::buildRoot() + "/etc/SchemaV" + r;
  ASSERT_EQ(wevtest::runCommand(cmd + " " + setuptest::kInstall + "/etc/ && chmod -R a+rX " + setuptest::kInstall),
            0);
}

} // namespace uptest

#endif
