// inittab_test.cpp - the administration daemon's boot-time entry in the
// sandbox's own /etc/inittab: the free identifier, the key that tells inst1
// from inst10, a second install, the removal of exactly its line, the
// directory server's refusal, invalid names, and a system without table.
#include "admin/instance/include/OSRegistryUtils.h"

#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

const char kTable[] = "/etc/inittab";
const char kInst10[] =
    "wev1:2345:once:/opt/ORV/ldap/V6.0/sbin/adminsvcd -I inst10 > /dev/null 2>&1 #Autostart ORV LDAP Admin Daemon Instance\n";
const char kStart[] = "# a table of the machine\n"
                      "id:2:initdefault:\n"
                      "wev0:2345:respawn:/usr/sbin/other\n";

// A private /etc with the given table (none for a null text) and an empty
// /opt/ORV for the repository the install makes.
void withTable(const char *text, const std::function<void()> &body) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV"};
  box.run([&] {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
    ASSERT_EQ(mkdir("/opt/ORV/ldap", 0755), 0);
    unlink(kTable);
    if (text) {
      std::ofstream(kTable) << text;
    }
    setenv("WEV_LDAP_HOME", "/opt/ORV/ldap/V6.0", 1);
    body();
  });
}

TEST(BootEntries, InstallTakesTheFirstFreeIdentifierAndTellsInst1FromInst10) {
  withTable((std::string(kStart) + kInst10).c_str(), [] {
    ASSERT_EQ(installInstAdminService("inst1"), 0);
    const std::string line =
        "wev2:2345:once:/opt/ORV/ldap/V6.0/sbin/adminsvcd -I inst1 > /dev/null 2>&1 #Autostart ORV LDAP Admin Daemon Instance\n";
    const std::string after = wevtest::readFile(kTable);
    EXPECT_EQ(after, std::string(kStart) + kInst10 + line);
    // The install also made the repository of a new machine.
    EXPECT_EQ(access("/opt/ORV/ldap/wevinstinfo/wevinstances.ldif", F_OK), 0);

    EXPECT_EQ(installInstAdminService("inst1"), 68);
    EXPECT_EQ(wevtest::readFile(kTable), after);

    // Removal takes exactly that line; a second one finds nothing.
    EXPECT_EQ(removeInstAdminService("inst1"), 0);
    EXPECT_EQ(wevtest::readFile(kTable), std::string(kStart) + kInst10);
    EXPECT_EQ(removeInstAdminService("inst1"), 32);
    EXPECT_EQ(removeInstAdminService("inst10"), 0);
    EXPECT_EQ(wevtest::readFile(kTable), kStart);
  });
}

TEST(BootEntries, TheDefaultInstallationDirectoryWithoutWevLdapHome) {
  withTable(kStart, [] {
    unsetenv("WEV_LDAP_HOME");
    ASSERT_EQ(installService("inst1", false), 0);
    EXPECT_NE(wevtest::readFile(kTable).find("wev1:2345:once:/opt/ORV/ldap/V6.0/sbin/adminsvcd -I inst1 > "),
              std::string::npos);
  });
}

// The server's entry is refused before the table is read: a table that
// cannot be read (a directory) shows the difference.
TEST(BootEntries, RefusalsLeaveTheTableAlone) {
  withTable(nullptr, [] {
    ASSERT_EQ(mkdir(kTable, 0755), 0);
    EXPECT_EQ(installInstSlapdService("inst1"), 53);
    EXPECT_EQ(removeInstSlapdService("inst1"), 53);
    EXPECT_EQ(installInstAdminService("inst1"), 19);
    EXPECT_EQ(removeInstAdminService("inst1"), 19);
  });
  withTable(kStart, [] {
    // init hands the command to a shell: only valid names get into it.
    for (const char *name : {"a;reboot", "inst 1", "1inst", "toolongname", "sysadm"})
      EXPECT_EQ(installInstAdminService(name), 89) << name;
    for (int (*call)(const char *) :
         {installInstSlapdService, installInstAdminService, removeInstSlapdService, removeInstAdminService}) {
      EXPECT_EQ(call(""), 89);
      EXPECT_EQ(call(nullptr), 89);
    }
    EXPECT_EQ(wevtest::readFile(kTable), kStart);
  });
}

// A system started without an init table: nothing to add to or remove
// from, and no table is made.
TEST(BootEntries, NoTableIsNoEntryAndNoFile) {
  withTable(nullptr, [] {
    EXPECT_EQ(installInstAdminService("inst1"), 0);
    EXPECT_EQ(removeInstAdminService("inst1"), 0);
    EXPECT_NE(access(kTable, F_OK), 0);
  });
}

} // namespace
