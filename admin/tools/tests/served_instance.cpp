// served_instance.cpp - an instance made by instcreate with its database.
#include "admin/tools/tests/served_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/tests/tool_run.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace tooltest {

// The second lambda supplies the database installation and the account inst1, which the first
// already relies on in its usermod call. Each ASSERT returns from the first lambda, so body runs
// only once the instance, its database and its administrator are in place.
void withServedInstance(const std::function<void()> &body) {
  setuptest::withInstall(
      [&] {
        ASSERT_EQ(wevtest::runCommand("usermod -aG wevldap inst1 && usermod -aG inst1 root"), 0);
        setenv("QX7INSTANCE", "inst1", 1);
        // Declared ahead of instcreate, so its destructor also runs when a failed ASSERT leaves
        // the lambda early.
        qx7admtest::StopAtEnd stopDatabase;
        const Result made = run("instcreate", {"-I", "inst1", "-e", "seed-of-inst1-0123456789", "-p", "1389", "-s",
                                               "1636", "-a", "13538", "-c", "13539", "-i", "127.0.0.1", "-n"});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(loadDbUtilsShared(), 0);
        cmdSetQX7CommandLogFile("/var/wevldap/qx7clicmds.log");
        cmdSetQX7LogFile("/var/wevldap/qx7cli.log");
        // The password has to equal the one given to addUser below. The command log was named
        // before this call, so a failure can print it.
        ASSERT_EQ(addDatabase("inst1", "LDAPDB", "inst1", "Db-pw-4711", "/home/inst1", true, false, nullptr, false,
                              nullptr, nullptr),
                  0)
            << wevtest::readFile("/var/wevldap/qx7clicmds.log");
        ASSERT_EQ(WEVInstanceUtils::CfgInst("inst1", nullptr, true).setAdminDNPW(kServedAdmin, kServedAdminPassword),
                  0);
        body();
      },
      [] {
        ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
        qx7admtest::addUser("inst1", "Db-pw-4711");
      });
}

} // namespace tooltest
