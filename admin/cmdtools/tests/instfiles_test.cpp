// instfiles_test.cpp - an instance's schema, configuration, log and runtime
// files in a sandbox, with the shipped schema files of the source tree in
// an installation directory of the sandbox: the copies and empty logs with
// their owner and mode, the undo of a failed copy, the lists registered in
// the configuration, removals of what is missing, the file utilities, and
// links the owner planted or paths it configured outside the instance,
// which root neither writes nor removes.
#include "admin/cmdtools/include/instfiles.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using cmdtest::StderrCapture;
using insttest::etcOf;
using insttest::homeOf;
using insttest::makeInstance;
using insttest::ownersOf;

// Exercises creating, registering and removing an instance's files, judging each call by its
// status, its messages and what is left on disk. withInstance prepares a sandbox in which inst1
// has a configuration file but no schema or log files yet, and the tests run as its body.
// Configuration is reached through a CfgInst bound to inst1, whose lists setList fills and listOf
// reads back. The file utilities are tested without an instance, in a temporary directory. The
// order of the two name tables matters, because tests use their positions as list and log indexes.
const char *const kSchemaNames[11] = {"V3.config.at",    "V3.config.oc",     "V3.orv.at",        "V3.orv.oc",
                                      "V3.system.at",    "V3.system.oc",     "V3.user.at",       "V3.user.oc",
                                      "V3.ldapsyntaxes", "V3.matchingrules", "V3.modifiedschema"};
// Positions 0 to 8 are also the log kinds passed to getLogFile and setLogFile, so 7 is
// wevtools.log. The tenth name is checked only as a created file.
const char *const kLogNames[10] = {"orvslapd.log",  "audit.log",      "qx7cli.log",        "massimport.log",
                                   "adminsvcd.log", "adminaudit.log", "traceorvslapd.log", "wevtools.log",
                                   "lostandfound.log", "qx7clicmds.log"};
const char kShipped[] = "/var/wevldap/install/etc/SchemaV6.0";

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The sandbox with an installation directory of its own: the shipped
// schema files and a configuration template, and the crypto kit of the
// test environment; inst1 made as a new instance is before its files.
void withInstance(const std::function<void()> &body) {
  // Everything is set up inside the sandbox, where /var/wevldap starts empty, so the installation
  // built there is new for each test.
  insttest::inSandbox([&] {
    // Must be read before WEV_LDAP_HOME is redirected below, and the variable must be set when the
    // test starts. The link to this directory keeps the libraries reachable under the new
    // installation.
    const std::string kitLib = std::string(getenv("WEV_LDAP_HOME")) + "/lib";
    ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p ") + kShipped + " && cp " + CMDTOOLS_SHIPPED_SCHEMA +
                                  "/V3.* " + kShipped + " && chmod -R a+rX /var/wevldap/install && ln -s " + kitLib +
                                  " /var/wevldap/install/lib"),
              0);
    setenv("WEV_LDAP_HOME", "/var/wevldap/install", 1);
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    // The instance's own configuration file serves as the template. It has mode 0600, so the copy
    // is opened to 0644 for accounts other than root.
    ASSERT_EQ(wevtest::runCommand("cp " + etcOf("inst1") + "/orvslapd.conf " + kShipped + "/orvslapd.conf && chmod 0644 " +
                                  kShipped + "/orvslapd.conf"),
              0);
    body();
  });
}

// Checks both ids and the exact permission bits, because files made on behalf of root could have
// the right content and still belong to the wrong account.
void expectOwnersFile(const std::string &path, unsigned mode = 0600) {
  const insttest::Owners o = ownersOf(path);
  EXPECT_EQ(o.uid, insttest::uidOf("inst1")) << path;
  EXPECT_EQ(o.gid, insttest::primaryGidOf("inst1")) << path;
  EXPECT_EQ(o.mode, mode) << path;
}

TEST(InstanceFiles, SchemaCopiesAndEmptyLogs) {
  withInstance([] {
    const std::string etc = etcOf("inst1"), logs = homeOf("inst1") + "/logs";
    ASSERT_EQ(createSchemaFiles("inst1"), 0);
    for (const char *name : kSchemaNames) {
      expectOwnersFile(etc + "/" + name);
      EXPECT_EQ(wevtest::readFile(etc + "/" + name), wevtest::readFile(std::string(kShipped) + "/" + name)) << name;
    }
    ASSERT_EQ(createLogFiles("inst1"), 0);
    for (const char *name : kLogNames) {
      expectOwnersFile(logs + "/" + name);
      EXPECT_EQ(wevtest::readFile(logs + "/" + name), "") << name;
    }
    // Capturing starts only after the successful calls, so the text compared below comes from the
    // two failing ones alone. An unregistered name gives 32 and a null name 89; the null name
    // appears as '' in the message.
    StderrCapture err;
    EXPECT_EQ(createSchemaFiles("nobody"), 32);
    EXPECT_EQ(createLogFiles(nullptr), 89);
    EXPECT_EQ(err.text(), "QMZICR034I Creating schema files for directory server instance: 'nobody'.\n"
                          "QMZICR036E Failed to create schema files for directory server instance: 'nobody'.\n"
                          "QMZICR039E Failed to create log files for directory server instance: ''.\n");
  });
}

TEST(InstanceFiles, AFailingFifthCopyRemovesTheFourMade) {
  withInstance([] {
    // The owner, who makes the copies, cannot read the fifth default.
    const std::string fifth = std::string(kShipped) + "/V3.system.at";
    // Mode 0600 on a file of root's stops the copy only because inst1 does the reading; root
    // itself would not be held back.
    ASSERT_EQ(chmod(fifth.c_str(), 0600), 0);
    StderrCapture err;
    EXPECT_EQ(createSchemaFiles("inst1"), 50);
    EXPECT_NE(err.text().find("QMZCTL067E The file '" + fifth + "' can not be copied to '" + etcOf("inst1") +
                              "/V3.system.at'.\n"),
              std::string::npos)
        << err.text();
    // All eleven names are checked: the first four must have been undone, and the fifth and later
    // ones must not have been left behind.
    for (const char *name : kSchemaNames) EXPECT_FALSE(exists(etcOf("inst1") + "/" + name)) << name;
  });
}

// Copies the strings before the list is freed and sorts them, so comparisons do not depend on the
// stored order. A failed query yields a marker entry that matches no expected list.
std::vector<std::string> listOf(WEVInstanceUtils::CfgInst &cfg, int kind) {
  char **list = nullptr;
  int count = 0;
  std::vector<std::string> out;
  if (cfg.querySchemaFiles(kind, &list, &count) != 0) return {"(unreadable)"};
  for (int i = 0; i < count; ++i) out.emplace_back(list[i]);
  cfg.freeSchemaFiles(list);
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces the whole list of one kind. The old values are copied and the queried list freed before
// any removal, so the loop does not walk a list that is being changed. A failed query is taken as
// nothing to remove.
void setList(WEVInstanceUtils::CfgInst &cfg, int kind, const std::vector<std::string> &values) {
  char **list = nullptr;
  int count = 0;
  if (cfg.querySchemaFiles(kind, &list, &count) == 0) {
    std::vector<std::string> old(list, list + count);
    cfg.freeSchemaFiles(list);
    for (std::string &v : old) ASSERT_EQ(cfg.removeSchemaFile(kind, v.data()), 0) << v;
  }
  // Each value is taken by copy because addSchemaFile needs a writable buffer and values is const.
  for (std::string v : values) ASSERT_EQ(cfg.addSchemaFile(kind, v.data()), 0) << v;
}

TEST(InstanceFiles, SchemaAndLogPathsRegistered) {
  withInstance([] {
    const std::string etc = etcOf("inst1"), logs = homeOf("inst1") + "/logs";
    WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
    ASSERT_EQ(cfg.getBindStatus(), 0);
    std::vector<std::string> include, additions = {"/a/add1", "/a/add2", "/a/add3"};
    // Gives /t/include101 to /t/include112, two more than the ten schema files that go into list
    // 0.
    for (int i = 1; i <= 12; ++i) include.push_back("/t/include" + std::to_string(100 + i));
    ASSERT_NO_FATAL_FAILURE(setList(cfg, 0, include));
    ASSERT_NO_FATAL_FAILURE(setList(cfg, 1, additions));
    ASSERT_EQ(configureSchemaFiles("inst1", &cfg), 0);
    // The first ten entries, 101 to 110, give way to the instance's schema files, while 111 and
    // 112 stay, so the list still has twelve. In list 1 all three additions give way to
    // V3.modifiedschema alone.
    std::vector<std::string> expected = {"/t/include111", "/t/include112"};
    for (int t = 0; t < 10; ++t) expected.push_back(etc + "/" + kSchemaNames[t]);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listOf(cfg, 0), expected);
    EXPECT_EQ(listOf(cfg, 1), std::vector<std::string>{etc + "/V3.modifiedschema"});
    ASSERT_EQ(configureLogFiles("inst1", &cfg), 0);
    for (int kind = 0; kind <= 8; ++kind) {
      char *path = nullptr;
      ASSERT_EQ(cfg.getLogFile(&path, kind), 0) << kind;
      EXPECT_EQ(std::string(path), logs + "/" + kLogNames[kind]);
      free(path);
    }
    // Registering the paths changed the configuration file, which must still be the owner's with
    // mode 0600.
    expectOwnersFile(etc + "/orvslapd.conf");
  });
}

TEST(InstanceFiles, RemovalsOfWhatIsMissingSucceed) {
  withInstance([] {
    const std::string etc = etcOf("inst1");
    {
      // No schema or log file has been created at this point, so both removals meet missing files
      // and must still return 0. The block ends the CfgInst before its configuration file is
      // deleted.
      WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
      ASSERT_EQ(cfg.getBindStatus(), 0);
      EXPECT_EQ(destroyLogFiles("inst1", &cfg), 0);
      EXPECT_EQ(destroySchemaFiles("inst1", &cfg), 0);
    }
    ASSERT_EQ(wevtest::runCommand("rm -f " + etc + "/*"), 0);
    EXPECT_EQ(destroyConfigurationFile("inst1"), 0);
    StderrCapture err;
    EXPECT_EQ(destroyRuntimeFiles("inst1", "/home/inst1"), 0) << "never ran";
    EXPECT_EQ(err.text(), "");
    // A run's leftovers go.
    const std::string home = homeOf("inst1");
    // Recreates what a run leaves behind, with a file in a subdirectory of ldapimport, so removing
    // that directory has to go down the tree. The chown gives it all to inst1, as root made it.
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + home + "/logs/ldapimport/sub && touch " + home + "/tmp/slapd.pid " +
                                  home + "/tmp/adminsvcd.pid " + home + "/logs/massimport_status " + home +
                                  "/logs/ldapimport/qx7load.log " + home + "/logs/ldapimport/sub/x " + etc +
                                  "/orvslapd.conf " + etc + "/orvslapd.conf.save && chown -R inst1: " + home),
              0);
    EXPECT_EQ(destroyRuntimeFiles("inst1", "/home/inst1"), 0);
    EXPECT_EQ(destroyConfigurationFile("inst1"), 0);
    for (const std::string &f : {home + "/tmp/slapd.pid", home + "/tmp/adminsvcd.pid", home + "/logs/massimport_status",
                                 home + "/logs/ldapimport", etc + "/orvslapd.conf", etc + "/orvslapd.conf.save"})
      EXPECT_FALSE(exists(f)) << f;
    // A missing file counts as success, but an unregistered instance does not.
    EXPECT_EQ(destroyConfigurationFile("nobody"), 32);
  });
}

TEST(FileUtilities, LinesDirectoriesAndDefaults) {
  const struct {
    const char *a, *b;
    bool equal;
  } lines[] = {
      {"a b", "ab", true},
      {" a\t b\n", "ab", true},
      {"a b", "a c", false},
      {"", " \t\n", true},
  };
  // White space is ignored wherever it stands, so a line of blanks equals an empty one. A null
  // argument is unequal even to another null.
  for (const auto &l : lines) EXPECT_EQ(compareLines(l.a, l.b), l.equal) << l.a << "|" << l.b;
  EXPECT_FALSE(compareLines(nullptr, "a"));
  EXPECT_FALSE(compareLines(nullptr, nullptr));
  // The two strings share 1024 characters and differ only after them, so they compare as equal.
  const std::string head(1024, 'x');
  EXPECT_TRUE(compareLines((head + "tail one").c_str(), (head + "another").c_str())) << "the first 1024 only";

  const std::string dir = wevtest::makeTempDir("cmdtools-dirs");
  ASSERT_EQ(wevtest::runCommand("mkdir -p " + dir + "/p/c && touch " + dir + "/p/c/f"), 0);
  std::string parent = dir + "/p", child = dir + "/p/c";
  char *list[] = {parent.data(), child.data(), nullptr};
  {
    StderrCapture err;
    // The child has to be empty to be removable. The parent comes first in the list and still
    // holds the child, so it fails with 50 and a warning; the loop goes on and removes the child,
    // leaving the parent.
    ASSERT_EQ(wevtest::runCommand("rm " + dir + "/p/c/f"), 0);
    EXPECT_EQ(deleteDirectories(list), 50) << "the parent before its child";
    EXPECT_EQ(err.text(), "QMZCTL070W Failed to delete the directory: '" + parent + "'.\n");
  }
  EXPECT_FALSE(exists(child));
  EXPECT_TRUE(exists(parent));
  EXPECT_EQ(deleteDirectories(nullptr), 0);
  EXPECT_EQ(deleteFiles(nullptr, 3), 0);
  wevtest::removeTree(dir);

  char *path = strdup("untouched");
  // The eleven schema files have indexes 0 to 10, so 11 is the first one out of range. The
  // caller's pointer must stay as it was, which the later free relies on.
  EXPECT_EQ(getDefaultSchemaFilePath(11, &path), 89);
  EXPECT_STREQ(path, "untouched");
  free(path);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = getenv("WEV_LDAP_HOME") ? getenv("WEV_LDAP_HOME") : "";
  setenv("WEV_LDAP_HOME", "/opt/wevinstall", 1);
  EXPECT_EQ(getDefaultSchemaFilePath(2, &path), 0);
  EXPECT_STREQ(path, "/opt/wevinstall/etc/SchemaV6.0/V3.orv.at");
  free(path);
  setenv("WEV_LDAP_HOME", saved.c_str(), 1);
}

// Links the owner planted where the instance files go, and configured log
// and schema paths outside the instance home: after creation and removal
// what they name is as it was.
TEST(InstanceFiles, PlantedLinksAndOutsidePathsLeadNowhere) {
  withInstance([] {
    const std::string etc = etcOf("inst1"), home = homeOf("inst1");
    // Root's file behind the links, and a file of the owner outside the
    // instance home, which a configured path names.
    const std::string target = "/var/wevldap/target", ownFile = "/home/inst1/keep.log";
    std::ofstream(target) << "kept\n";
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    std::ofstream(ownFile) << "mine\n";
    ASSERT_EQ(chown(ownFile.c_str(), insttest::uidOf("inst1"), insttest::primaryGidOf("inst1")), 0);
    {
      WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
      ASSERT_EQ(cfg.getBindStatus(), 0);
      // Two log kinds and a schema entry now name files outside the instance: kind 7 the owner's
      // own file, kind 0 root's file.
      ASSERT_EQ(cfg.setLogFile(ownFile.c_str(), 7), 0);
      ASSERT_EQ(cfg.setLogFile(target.c_str(), 0), 0);
      std::string schema = ownFile;
      ASSERT_EQ(cfg.addSchemaFile(0, schema.data()), 0);
    }
    // One link for each group of files: the saved configuration, a log and a schema file. All
    // three point at root's file, so a write through any of them would show in its content.
    const std::string places[] = {etc + "/orvslapd.conf.save", home + "/logs/wevtools.log", etc + "/V3.user.at"};
    for (const std::string &p : places) ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
    StderrCapture err;
    // The statuses are left unchecked here and in the calls below, since the test judges only what
    // happened to the files.
    createSchemaFiles("inst1");
    createLogFiles("inst1");
    {
      WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
      ASSERT_EQ(cfg.getBindStatus(), 0);
      configureLogFiles("inst1", &cfg);
      // configureLogFiles has just pointed the log kinds back into the instance, so the outside
      // paths are set again for the removals to meet them.
      ASSERT_EQ(cfg.setLogFile(ownFile.c_str(), 7), 0);
      ASSERT_EQ(cfg.setLogFile(target.c_str(), 0), 0);
      destroyRuntimeFiles("inst1", "/home/inst1");
      destroyLogFiles("inst1", &cfg);
      destroySchemaFiles("inst1", &cfg);
    }
    // The configuration file itself a link to root's file.
    ASSERT_EQ(wevtest::runCommand("rm -f " + etc + "/orvslapd.conf"), 0);
    // This comes last because the CfgInst objects above need the real configuration file.
    ASSERT_EQ(symlink(target.c_str(), (etc + "/orvslapd.conf").c_str()), 0);
    createConfigurationFile("inst1");
    destroyConfigurationFile("inst1");
    EXPECT_EQ(wevtest::readFile(target), "kept\n");
    // A chown or chmod that followed a link would leave the content alone but change the owner or
    // mode, so these are compared too.
    const insttest::Owners o = ownersOf(target);
    EXPECT_EQ(o.uid, 0u);
    EXPECT_EQ(o.mode, 0644u);
    EXPECT_EQ(wevtest::readFile(ownFile), "mine\n") << "a configured path outside the instance stays";
    EXPECT_NE(err.text().find("QMZCTL068W Failed to delete the file: '" + ownFile + "'.\n"), std::string::npos)
        << err.text();
    for (const std::string &p : places) EXPECT_FALSE(exists(p)) << p << " (the link itself goes)";
  });
}

} // namespace
