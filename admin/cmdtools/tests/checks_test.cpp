// checks_test.cpp - the common checks of the instance tools against real
// instances in a sandbox: a row per check of validateCmdUtility with its
// message and code, the directory key data it leaves installed, the
// repository access checks, the key stash loader, the root check and the
// address list parser.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/include/instfiles.h"
#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/instance/include/instutils.h"
#include "security/include/aes_keydata.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using cmdtest::StderrCapture;
using insttest::etcOf;
using insttest::homeOf;
using insttest::InstanceSpec;
using insttest::makeInstance;

// What one call of validateCmdUtility gave: its code, the text it wrote to standard error, and the
// two strings as it left them. A pointer that is null after the call is recorded as "(null)", so
// it can be told from an empty string.
struct Outcome {
  int rc;
  std::string err;
  std::string name, config;
};

// Calls validateCmdUtility as a tool would, with heap strings behind both pointers, because the
// call may set them. Whatever they hold afterwards is copied into the Outcome and then freed here.
// A null name still passes a valid address that holds a null pointer, which means that no instance
// was specified; it differs from passing a null address, which is refused with 89.
Outcome validate(const char *name, bool allowProxy, bool needWrite, bool requireStopped, bool adminDaemon) {
  char *n = name ? strdup(name) : nullptr;
  char *c = nullptr;
  StderrCapture err;
  Outcome o;
  o.rc = validateCmdUtility(&n, &c, allowProxy, needWrite, requireStopped, adminDaemon);
  o.err = err.text();
  o.name = n ? n : "(null)";
  o.config = c ? c : "(null)";
  free(n);
  free(c);
  return o;
}

const char kConf[] = "/home/inst1/wevslapd-inst1/etc/orvslapd.conf";

// The line of the file that holds orv-slapdCryptoSync.
std::string syncLine(const std::string &file) {
  const std::string text = wevtest::readFile(file);
  const size_t at = text.find("orv-slapdCryptoSync: ");
  if (at == std::string::npos) return "";
  // Without a newline after the value, find gives npos and the count becomes huge; substr then
  // stops at the end of the text, so a last line without a newline is still returned whole.
  return text.substr(at, text.find('\n', at) - at);
}

// One failing case: setup builds the machine's state inside the sandbox, then name and the two
// flags go to validateCmdUtility. The message is compared whole, including its newline, so a
// second message or a changed insert fails the row.
struct Row {
  const char *what;
  std::function<void()> setup;
  const char *name;
  bool requireStopped, adminDaemon;
  int rc;
  std::string message;
};

TEST(ValidateCmdUtility, EachCheckGivesItsMessageAndCode) {
  // The setups put their helper processes here, so that a process outlives the setup that started
  // it and is still running when the check looks for it.
  std::vector<insttest::NamedProcess *> keep;
  const Row rows[] = {
      {"no instance", [] {}, nullptr, false, false, 32, "QMZCTL111E No directory server instance exists on the machine.\n"},
      {"two instances, no name",
       [] {
         makeInstance(insttest::named("inst1"));
         makeInstance(insttest::named("inst2", 1389, 1636, 3540, 3541));
       },
       nullptr, false, false, 32, "QMZCTL001E A directory server instance was not specified.\n"},
      {"unknown", [] { makeInstance(insttest::named("inst1")); }, "nobody", false, false, 32,
       "QMZCTL087E The directory server instance 'nobody' does not exist.\n"},
      {"server running",
       [&keep] {
         makeInstance(insttest::named("inst1"));
         auto *p = new insttest::NamedProcess("orvslapd");
         keep.push_back(p);
         // The pid file holds the number of the live process. The temporary stream is closed at
         // the end of this statement, so the file is complete before the check runs.
         std::ofstream(homeOf("inst1") + "/tmp/slapd.pid") << p->pid() << "\n";
       },
       "inst1", true, false, 51,
       "QMZCTL088E Unable to run the command on directory server instance 'inst1', while it is running.\n"},
      {"admin daemon running",
       [&keep] {
         makeInstance(insttest::named("inst1"));
         auto *p = new insttest::NamedProcess("adminsvcd");
         keep.push_back(p);
         // Same arrangement for the administration daemon, with its own process name and pid file;
         // the row sets adminDaemon, and the expected message speaks of the Admin Daemon instead
         // of the server.
         std::ofstream(homeOf("inst1") + "/tmp/adminsvcd.pid") << p->pid() << "\n";
       },
       "inst1", true, true, 51,
       "QMZCTL108E Unable to run the command on Admin Daemon instance 'inst1', while it is running.\n"},
      {"read-only configuration, no stash read",
       [] {
         makeInstance(insttest::named("inst1"));
         // With the stash gone as well, two checks could fail, and both give code 50. Only the
         // message tells them apart: QMZCTL091E instead of QMZCTL093E shows that the configuration
         // file is checked before the stash is read.
         ASSERT_EQ(unlink((etcOf("inst1") + "/orvslapdcfg.ksf").c_str()), 0);
         // Root may write any file of a writable file system: the file is
         // made read-only by a mount of its own.
         ASSERT_EQ(mount(kConf, kConf, nullptr, MS_BIND, nullptr), 0);
         // A bind mount does not take the read-only flag in the first call, so a second call
         // remounts it read-only. Only this one file is affected; the rest of the instance stays
         // writable.
         ASSERT_EQ(mount(nullptr, kConf, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
       },
       "inst1", false, false, 50,
       std::string("QMZCTL091E Unable to run the command on directory server instance 'inst1', because the "
                   "configuration file, '") +
           kConf + "', does not exist, was not accessible, or could not be written to.\n"},
      {"version 6.0.1",
       [] {
         InstanceSpec s = insttest::named("inst1");
         // Differs from 6.0 only by a further part, so a comparison of just the leading characters
         // would wrongly accept it.
         s.version = "6.0.1";
         makeInstance(s);
       },
       "inst1", false, false, 19,
       "QMZCTL092E Unable to run the command on directory server instance 'inst1'. The command can only be run "
       "on directory server instances at version '6.0'.\n"},
      {"version 5.2",
       [] {
         InstanceSpec s = insttest::named("inst1");
         s.version = "5.2";
         makeInstance(s);
       },
       "inst1", false, false, 19,
       "QMZCTL092E Unable to run the command on directory server instance 'inst1'. The command can only be run "
       "on directory server instances at version '6.0'.\n"},
      {"missing configuration stash",
       [] {
         makeInstance(insttest::named("inst1"));
         ASSERT_EQ(unlink((etcOf("inst1") + "/orvslapdcfg.ksf").c_str()), 0);
       },
       "inst1", false, false, 50,
       "QMZCTL093E The directory server instance configuration key stash file, "
       "'/home/inst1/wevslapd-inst1/etc/orvslapdcfg.ksf', cannot be read. You do not have authority to read "
       "the repository and run this command.\n"},
      {"missing directory stash",
       [] {
         makeInstance(insttest::named("inst1"));
         // The configuration stash is left in place, so the check for it passes and the one for
         // the directory stash is reached.
         ASSERT_EQ(unlink((etcOf("inst1") + "/orvslapddir.ksf").c_str()), 0);
       },
       "inst1", false, false, 50,
       "QMZCTL094E The directory server instance directory key stash file, "
       "'/home/inst1/wevslapd-inst1/etc/orvslapddir.ksf', cannot be read. You do not have authority to read "
       "the repository and run this command.\n"},
      {"another instance's stash",
       [] {
         makeInstance(insttest::named("inst1"));
         makeInstance(insttest::named("inst2", 1389, 1636, 3540, 3541));
         // inst2's stash and a file whose values it decodes, but that names
         // inst1's synchronisation value.
         const std::string mine = syncLine(kConf);
         // Replaces both the stash and the configuration of inst1, which is why inst1's own
         // synchronisation line has to be read before this copy.
         ASSERT_EQ(wevtest::runCommand("cp " + etcOf("inst2") + "/orvslapdcfg.ksf " + etcOf("inst2") +
                                       "/orvslapd.conf " + etcOf("inst1")),
                   0);
         std::string text = wevtest::readFile(kConf);
         const std::string theirs = syncLine(kConf);
         // If both instances had the same value, the replacement below would change nothing and
         // the row would no longer test an inconsistency.
         ASSERT_NE(mine, theirs);
         text.replace(text.find(theirs), theirs.size(), mine);
         std::ofstream(kConf, std::ios::trunc) << text;
       },
       "inst1", false, false, 19,
       std::string("QMZCTL104E The configuration key stash file data is inconsistent with the associated "
                   "encrypted data in the configuration file '") +
           kConf + "'.\n"},
      {"proxy server",
       [] {
         InstanceSpec s = insttest::named("inst1");
         // Upper case here and lower case in AProxyServerPassesWhenAllowed: both spellings are
         // expected to count as a proxy server.
         s.serverBackend = "PROXY";
         makeInstance(s);
       },
       "inst1", false, false, 19,
       "QMZCTL097E The directory server instance ,'inst1', is a proxy server. The command can not be run on a "
       "proxy server.\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets a sandbox of its own, so instances, mounts and pid files of one row cannot
    // decide the result of the next.
    insttest::inSandbox([&] {
      // A failed ASSERT inside setup only leaves the setup function. This wrapper ends the row
      // too, so validate is not run against a half-built instance.
      ASSERT_NO_FATAL_FAILURE(row.setup());
      // allowProxy and needWrite are false in every row. The read-only configuration is therefore
      // refused even though the caller did not ask for write access.
      const Outcome o = validate(row.name, false, false, row.requireStopped, row.adminDaemon);
      EXPECT_EQ(o.rc, row.rc);
      EXPECT_EQ(o.err, row.message);
      // The row is recognised by these words in its description; keep them when rewording it, or
      // the check below is silently skipped.
      if (std::string(row.what).find("no stash read") != std::string::npos) {
        EXPECT_EQ(getDirKeyDataGlobal(), nullptr) << "nothing of the stashes was read";
      }
      // The processes belong to the sandbox's child.
      for (auto *p : keep) delete p;
      keep.clear();
    });
  }
}

// The passing case: with no name given, the only instance and its configuration path come back,
// nothing is printed, and the directory key data stays available through getDirKeyDataGlobal.
TEST(ValidateCmdUtility, ASoundInstancePassesAndKeepsItsDirectoryKeyData) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    // The only instance is chosen, and its own configuration file.
    Outcome o = validate(nullptr, false, true, true, false);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.name, "inst1");
    EXPECT_EQ(o.config, kConf);
    aes_key_data *dir = nullptr;
    // Loads the same stash a second time, directly from its path, as an independent value to
    // compare the global one with. Only this copy is freed below; the global one is not the test's
    // to free.
    ASSERT_EQ(setAESKeyData((etcOf("inst1") + "/orvslapddir.ksf").c_str(), &dir), 0);
    ASSERT_NE(getDirKeyDataGlobal(), nullptr);
    EXPECT_STREQ(getDirKeyDataGlobal()->cryptoSync, dir->cryptoSync);
    EXPECT_STREQ(getDirKeyDataGlobal()->cryptoSalt, dir->cryptoSalt);
    freeAesKeyData(dir);
    // An entry without a version passes.
    {
      // The block ends the repository object's life before validateCmdUtility is called again.
      WEVInstanceUtils::ServerInstanceRepository r;
      char *dn = r.constructInstanceDN("inst1");
      ASSERT_NE(dn, nullptr);
      ASSERT_EQ(r.removeInstAttribute(dn, "wev-instanceVersion"), 0);
      free(dn);
    }
    o = validate("inst1", false, false, false, false);
    EXPECT_EQ(o.rc, 0) << o.err;
    // A null argument.
    char *c = nullptr;
    EXPECT_EQ(validateCmdUtility(nullptr, &c, false, false, false, false), 89);
  });
}

// The same instance is checked twice with only allowProxy changed, so the flag alone decides
// between 0 and 19.
TEST(ValidateCmdUtility, AProxyServerPassesWhenAllowed) {
  insttest::inSandbox([] {
    InstanceSpec s = insttest::named("inst1");
    s.serverBackend = "proxy";
    ASSERT_NO_FATAL_FAILURE(makeInstance(s));
    EXPECT_EQ(validate("inst1", true, false, false, false).rc, 0);
    EXPECT_EQ(validate("inst1", false, false, false, false).rc, 19);
  });
}

TEST(CommonChecks, RepositoryAccessAndTheStateOfTheServer) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    EXPECT_TRUE(canReadInstRepository());
    EXPECT_TRUE(canWriteInstRepository());
    char *path = nullptr;
    {
      WEVInstanceUtils::ServerInstanceRepository r;
      path = r.getRepositoryPath();
    }
    ASSERT_NE(path, nullptr);
    // Copied so that the string from getRepositoryPath can be freed at once; the path is needed
    // for the mounts and the expected message.
    const std::string repo = path;
    free(path);
    ASSERT_EQ(mount(repo.c_str(), repo.c_str(), nullptr, MS_BIND, nullptr), 0);
    // From here on the repository can be read but not written, even by root.
    ASSERT_EQ(mount(nullptr, repo.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    {
      StderrCapture err;
      EXPECT_TRUE(canReadInstRepository());
      EXPECT_FALSE(canWriteInstRepository());
      // The whole text is compared, which also shows that the successful read check printed
      // nothing.
      EXPECT_EQ(err.text(), "QMZCTL072E The directory server instance repository, '" + repo +
                                "', cannot be written to. You do not have authority to write to the repository "
                                "and run this command.\n");
    }
    {
      StderrCapture err;
      EXPECT_EQ(validate("inst1", false, true, false, false).rc, 50);
    }
    // The state of the server: stopped, running, not to be told.
    EXPECT_EQ(checkInstanceStopped("inst1", false), 0);
    {
      insttest::NamedProcess p("orvslapd");
      std::ofstream(homeOf("inst1") + "/tmp/slapd.pid") << p.pid() << "\n";
      StderrCapture err;
      EXPECT_EQ(checkInstanceStopped("inst1", false), 51);
      // Only orvslapd is running, so asking about the daemon gives 0: each value of the flag looks
      // at its own process.
      EXPECT_EQ(checkInstanceStopped("inst1", true), 0) << "the administration daemon is not running";
    }
    StderrCapture err;
    // A third result beside 0 for stopped and 51 for running: for an unknown instance the state
    // cannot be determined.
    EXPECT_EQ(checkInstanceStopped("nobody", true), 50);
    EXPECT_EQ(err.text(), "QMZCTL109E Unable to run the command on Admin Daemon instance 'nobody', because the "
                          "state of the Admin Daemon can not be determined.\n");
  });
}

TEST(CommonChecks, TheConfigurationKeyStashAndTheRootUser) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    aes_key_data *kd = nullptr, *direct = nullptr;
    ASSERT_EQ(loadCfgKeyStashfile("inst1", &kd), 0);
    // The loader by instance name must give the same data as reading the instance's stash by its
    // path.
    ASSERT_EQ(setAESKeyData((etcOf("inst1") + "/orvslapdcfg.ksf").c_str(), &direct), 0);
    EXPECT_STREQ(kd->cryptoSync, direct->cryptoSync);
    freeAesKeyData(kd);
    freeAesKeyData(direct);
    const std::string failure =
        "QMZCTL106E Failure to load key data from directory server instance configuration key stash file into "
        "memory.\n";
    {
      StderrCapture err;
      // The pointer was freed above; it is reset so that the null check after the failing call has
      // a known start.
      kd = nullptr;
      EXPECT_EQ(loadCfgKeyStashfile("nobody", &kd), 49);
      EXPECT_EQ(kd, nullptr);
      EXPECT_EQ(loadCfgKeyStashfile(nullptr, &kd), 89);
      // An unknown instance and a null name have different codes, 49 and 89, but print the same
      // message, hence twice.
      EXPECT_EQ(err.text(), failure + failure);
    }
    EXPECT_TRUE(isCurrentProcessOwner_Root());
    // Giving up root cannot be undone, so it happens in a child. Status 2 means setuid failed, 1
    // that the check still took the user for root, and 0 that it refused.
    const cmdtest::ChildRun run = cmdtest::runChild([] {
      if (setuid(insttest::uidOf("inst1")) != 0) return 2;
      return isCurrentProcessOwner_Root() ? 1 : 0;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "QMZCTL112E Only the user 'root' is authorized to run the command.\n");
  });
}

// Copies a null-terminated list, so the list can be freed independently; a null list gives an
// empty vector.
std::vector<std::string> strings(char **list) {
  std::vector<std::string> out;
  for (char **p = list; p && *p; ++p) out.emplace_back(*p);
  return out;
}
// Frees each string and then the array itself; a null list is allowed.
void freeStrings(char **list) {
  for (char **p = list; p && *p; ++p) free(*p);
  free(list);
}

TEST(ParseAndValidateIPs, AddressesOfThisMachine) {
  const struct {
    const char *list;
    std::vector<std::string> addresses;
  } good[] = {
      {"  127.0.0.1 , ::1 ,", {"127.0.0.1", "::1"}},
      {"127.0. 0.1", {"127.0.0.1"}},
      {"", {}},
      {"   ", {}},
  };
  for (const auto &g : good) {
    // Blanks are dropped even inside an address, and one trailing comma adds no field. Empty or
    // blank input gives a list with no entries, not null, since null stands for refusal.
    char **list = parseAndValidateIPs(g.list);
    ASSERT_NE(list, nullptr) << g.list;
    EXPECT_EQ(strings(list), g.addresses) << g.list;
    freeStrings(list);
  }
  StderrCapture err;
  EXPECT_EQ(parseAndValidateIPs(nullptr), nullptr);
  // One bad address refuses the whole list, although the first one is valid.
  EXPECT_EQ(parseAndValidateIPs("127.0.0.1,192.0.2.77"), nullptr);
  EXPECT_EQ(parseAndValidateIPs("127.0.0.1,,::1"), nullptr) << "an empty field";
  // Two messages for three calls: the null argument is refused without printing.
  EXPECT_EQ(err.text(), "QMZCTL062E The specified IP Address '192.0.2.77' is not a valid IP address for this "
                        "machine.\nQMZCTL062E The specified IP Address '' is not a valid IP address for this "
                        "machine.\n");
  // The table holds 40 addresses of up to 999 bytes: more is refused, not cut.
  std::string forty, fortyOne;
  for (int i = 0; i < 40; ++i) forty += (i ? "," : "") + std::string("127.0.0.1");
  fortyOne = forty + ",127.0.0.1";
  char **list = parseAndValidateIPs(forty.c_str());
  ASSERT_NE(list, nullptr);
  // The same address forty times gives forty entries, so duplicates are kept and count towards the
  // limit.
  EXPECT_EQ(strings(list).size(), 40u);
  freeStrings(list);
  EXPECT_EQ(parseAndValidateIPs(fortyOne.c_str()), nullptr);
  // 1000 characters, one more than an entry may have.
  EXPECT_EQ(parseAndValidateIPs(("127.0.0.1," + std::string(1000, '1')).c_str()), nullptr);
}

TEST(GetInstanceName, TheVariableOrTheOnlyInstance) {
  insttest::inSandbox([] {
    // Leaves a non-null pointer that no longer owns anything, so the null found after the failing
    // call must have been stored by getInstanceName, which may not free the old value.
    char *name = strdup("x");
    free(name);
    // An empty variable counts as not set: the call goes on to look for instances and gives 94
    // when there are none.
    setenv("WEV_LDAP_INSTANCE", "", 1);
    EXPECT_EQ(getInstanceName(&name), 94);
    EXPECT_EQ(name, nullptr);
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    ASSERT_EQ(getInstanceName(&name), 0);
    EXPECT_STREQ(name, "inst1");
    free(name);
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst2", 1389, 1636, 3540, 3541)));
    // With two instances there is no single one to choose: the code is 80 and the name is set back
    // to null.
    EXPECT_EQ(getInstanceName(&name), 80);
    EXPECT_EQ(name, nullptr);
    // The variable wins over the two instances, and its value is returned although no instance has
    // that name, so existence is not checked here.
    setenv("WEV_LDAP_INSTANCE", "chosen", 1);
    ASSERT_EQ(getInstanceName(&name), 0);
    EXPECT_STREQ(name, "chosen");
    free(name);
    unsetenv("WEV_LDAP_INSTANCE");
  });
}

} // namespace
