// instsetup_test.cpp - instances made and removed in a sandbox with an
// installation of the build's own files: what a creation leaves (tree,
// configuration, profile block, init-table line, runner copy), the removal
// of all of it, a real failure at each creation step and what its undo
// keeps, the port range and a port conflict; the owner's profile block
// (adding, removing, planted links and leftovers) and the profile template.
#include "admin/cmdtools/include/instsetup.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using insttest::etcOf;
using setuptest::exists;
using setuptest::kInstall;
using setuptest::kShipped;
using setuptest::withInstall;
using setuptest::writeFile;
using insttest::homeOf;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

// Exercises addInstance, removeInstance and the functions for single pieces of an instance by
// calling them inside withInstall and then reading the files and the registry back. The creation
// tests first save the owner's profile and the init table, then call create(), and hand the saved
// texts to expectNothingLeft() once a removal or an undo has run. The later tests build just the
// directories and the registry entry that one function needs, so they don't depend on a full
// creation. The address list below ends with a null pointer, which takes the place of a count.
char *kAddresses[] = {const_cast<char *>("127.0.0.1"), nullptr};

// The four ports are consecutive from the one given, so the default 1389 also takes 1390, 1391 and
// 1392. The default location ends in a separator on purpose, because the creation test checks that
// it is stored without one.
int create(const char *location = "/home/inst1/", int port = 1389, const char *seed = "seed-of-inst1-0123456789") {
  return addInstance("inst1", location, port, port + 1, port + 2, port + 3, kAddresses, "made by the test", seed);
}

// Nothing of inst1 is left: no entry, no home, the owner's profile and the
// init table as they were.
void expectNothingLeft(const std::string &profileBefore, const std::string &inittabBefore) {
  ServerInstanceRepository r;
  EXPECT_FALSE(r.doesInstanceExist("inst1"));
  std::string left;
  // The command prints nothing when the home is absent and otherwise lists every path under it, so
  // a failure message names exactly what was left behind.
  wevtest::runCommand("[ ! -e " + homeOf("inst1") + " ] || find " + homeOf("inst1"), &left);
  EXPECT_EQ(left, "");
  EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), profileBefore);
  EXPECT_EQ(wevtest::readFile("/etc/inittab"), inittabBefore);
}

TEST(InstanceSetup, CreationLeavesEverythingAndRemovalTakesItAway) {
  withInstall([] {
    // Both texts must be read before create(), as they are the baseline for the appended block and
    // for the comparison after the removal.
    const std::string profile = wevtest::readFile("/home/inst1/.profile");
    const std::string inittab = wevtest::readFile("/etc/inittab");
    ASSERT_EQ(create(), 0);
    const std::string home = homeOf("inst1"), etc = etcOf("inst1");
    {
      ServerInstanceRepository r;
      char *location = nullptr, *dn = r.constructInstanceDN("inst1");
      // The location went in as "/home/inst1/" and must come back without the final separator.
      // Both the returned string and the DN are released here with free().
      ASSERT_EQ(r.getInstAttribute(dn, "wev-instanceLocation", &location), 0);
      EXPECT_STREQ(location, "/home/inst1");
      free(location);
      free(dn);
    }
    // The empty suffix stands for the home directory itself.
    for (const char *d : {"", "/etc", "/logs", "/tmp"}) EXPECT_TRUE(exists(home + d)) << d;
    // The configuration: ports, address, log and schema paths, and a crypto
    // synchronisation value that the stashes match (the tools' own check).
    {
      CfgInst cfg("inst1", nullptr, true);
      ASSERT_EQ(cfg.getBindStatus(), 0);
      int p = 0;
      // The same variable receives all four ports. The expected values differ, so a getter that
      // returned 0 without storing anything would still fail on the value of the one before.
      EXPECT_EQ(cfg.getSlapdPort(&p), 0);
      EXPECT_EQ(p, 1389);
      EXPECT_EQ(cfg.getSlapdSecurePort(&p), 0);
      EXPECT_EQ(p, 1390);
      EXPECT_EQ(cfg.getDaemonPort(&p), 0);
      EXPECT_EQ(p, 1391);
      EXPECT_EQ(cfg.getDaemonSecurePort(&p), 0);
      EXPECT_EQ(p, 1392);
      char *log = nullptr;
      EXPECT_EQ(cfg.getLogFile(&log, 0), 0);
      EXPECT_STREQ(log, (home + "/logs/orvslapd.log").c_str());
      free(log);
      char **list = nullptr;
      int n = 0;
      ASSERT_EQ(cfg.querySchemaFiles(0, &list, &n), 0);
      // This has to be a fatal check, because entries 0 and 9 are read next and a shorter list
      // would be read past its end.
      ASSERT_EQ(n, 10);
      EXPECT_STREQ(list[0], (etc + "/V3.config.at").c_str());
      EXPECT_STREQ(list[9], (etc + "/V3.matchingrules").c_str());
      cfg.freeSchemaFiles(list);
    }
    EXPECT_NE(wevtest::readFile(etc + "/orvslapd.conf").find("127.0.0.1"), std::string::npos);
    // The name is passed by address as a modifiable pointer, so it is a heap copy and not a
    // literal, and whatever the two pointers hold afterwards is freed.
    char *name = strdup("inst1"), *file = nullptr;
    EXPECT_EQ(validateCmdUtility(&name, &file, false, true, false, false), 0);
    free(name);
    free(file);
    // The profile block, the script it reads and the init-table line.
    const std::string withBlock = wevtest::readFile("/home/inst1/.profile");
    // The old profile must be an unchanged prefix, and what follows it exactly the block. This
    // relies on the profile ending in a line feed, since otherwise the addition would begin with
    // one.
    EXPECT_EQ(withBlock.substr(0, profile.size()), profile);
    EXPECT_EQ(withBlock.substr(profile.size()),
              "# The following four lines have been added by ORV Melvar Directory Server Instance V6.0\n"
              "# DO NOT MODIFY these lines\n"
              "if [ -f " + home + "/wevprofile ]; then\n\t. " + home + "/wevprofile\nfi\n");
    const std::string script = wevtest::readFile(home + "/wevprofile");
    EXPECT_NE(script.find("WEV_LDAP_INSTANCE=inst1\n"), std::string::npos) << script;
    EXPECT_NE(script.find("WEV_INSTANCE_BASE=/home/inst1\n"), std::string::npos) << script;
    EXPECT_NE(script.find("WEV_LDAP_HOME=" + kInstall + "\n"), std::string::npos) << script;
    EXPECT_TRUE(exists(home + "/userprofile"));
    // The space after the name keeps the search from matching an instance whose name merely starts
    // with inst1.
    EXPECT_NE(wevtest::readFile("/etc/inittab").find("sbin/adminsvcd -I inst1 "), std::string::npos);
    // The runner copy: root's, the owner's group, no set-id bits, the
    // shipped bytes.
    const insttest::Owners o = insttest::ownersOf(etc + "/scriptrunner");
    // With root as owner and mode 0750, members of the instance owner's group can read and run the
    // copy but not rewrite it, and other accounts have no access.
    EXPECT_EQ(o.uid, 0u);
    EXPECT_EQ(o.gid, insttest::primaryGidOf("inst1"));
    EXPECT_EQ(o.mode, 0750u);
    // The comparison is made inside EXPECT_TRUE so that a mismatch does not print two whole
    // binaries.
    EXPECT_TRUE(wevtest::readFile(etc + "/scriptrunner") == wevtest::readFile(kShipped + "/../../sbin/32/scriptrunner"));

    // In place of set-id bits the installed server may bind the ports
    // below 1024.
    std::string caps;
    EXPECT_EQ(wevtest::runCommand("/usr/sbin/getcap " + kInstall + "/sbin/orvslapd", &caps), 0);
    EXPECT_NE(caps.find("cap_net_bind_service=ep"), std::string::npos) << caps;

    ASSERT_EQ(removeInstance("inst1"), 0);
    expectNothingLeft(profile, inittab);
    // Gone already: nothing to do, and still 0.
    EXPECT_EQ(removeInstance("inst1"), 0);
  });
}

// A real failure at each step: what the step's undo level keeps.
TEST(InstanceSetup, AFailedStepUndoesWhatWasDone) {
  // An rc of -1 means that any nonzero code will do, while other values must match exactly. The
  // seed has a default, so only the case about a short seed names one.
  struct Case {
    const char *what;
    std::function<void()> arrange;
    int rc;
    const char *seed = "seed-of-inst1-0123456789";
  };
  // The rows run from an entry that exists already to a failure at the init table, so a later row
  // generally has more to undo than an earlier one.
  const Case cases[] = {
      {"already registered", [] {
         // The entry is added directly through the repository, without any files, so the refusal
         // can come from the registration alone.
         ServerInstanceRepository r;
         ASSERT_EQ(r.addServerInstance("inst1", "/home/inst1", "6.0", "there before"), 0);
       }, 68},
      {"a file in the way of the home", [] { writeFile(homeOf("inst1"), "mine\n"); }, 50},
      {"no configuration template", [] { unlink((kShipped + "/orvslapd.conf").c_str()); }, 50},
      {"no schema file", [] { unlink((kShipped + "/V3.user.oc").c_str()); }, 50},
      {"no profile template", [] { unlink((kShipped + "/wevprofile").c_str()); }, 50},
      {"no script runner", [] { unlink((kInstall + "/sbin/32/scriptrunner").c_str()); }, 50},
      // The owner's own directory in a key stash's place stays, with the
      // home and etc that hold it.
      {"a directory in place of a key stash", [] {
         ASSERT_EQ(wevtest::runCommand("mkdir -p " + etcOf("inst1") + "/orvslapdcfg.ksf && chown -R inst1: " +
                                       homeOf("inst1")),
                   0);
       }, 50},
      // Any code: the step's own.
      {"a seed too short for the key stashes", [] {}, -1, "short"},
      {"a directory in place of the init table", [] {
         unlink("/etc/inittab");
         ASSERT_EQ(mkdir("/etc/inittab", 0755), 0);
       }, -1},
  };
  // Every case gets its own withInstall run, because the arrangements delete shipped files or
  // replace system ones, and the next case must not meet those changes.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    withInstall([&] {
      const std::string profile = wevtest::readFile("/home/inst1/.profile");
      const std::string inittab = wevtest::readFile("/etc/inittab");
      // A fatal assertion inside arrange() only leaves that function. Without this wrapper the
      // case would go on with a half-made setup and report a misleading result.
      ASSERT_NO_FATAL_FAILURE(c.arrange());
      const int rc = create("/home/inst1/", 1389, c.seed);
      if (c.rc >= 0)
        EXPECT_EQ(rc, c.rc);
      else
        EXPECT_NE(rc, 0);
      // The copy into a string makes the comparisons below compare text; comparing the two
      // character pointers would not.
      const std::string what = c.what;
      if (what == "already registered") {
        // Nothing made and nothing undone: the entry stays.
        EXPECT_TRUE(ServerInstanceRepository().doesInstanceExist("inst1"));
        EXPECT_FALSE(exists(homeOf("inst1")));
        EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), profile);
        // This return leaves only the sandbox body, so the loop carries on with the next case.
        return;
      }
      // The path is still occupied by the file that was there first, so expectNothingLeft() cannot
      // be used. The undo must drop the registry entry yet leave the file's content alone.
      if (what == "a file in the way of the home") {
        EXPECT_EQ(wevtest::readFile(homeOf("inst1")), "mine\n");
        EXPECT_FALSE(ServerInstanceRepository().doesInstanceExist("inst1"));
        return;
      }
      if (what == "a directory in place of a key stash") {
        std::string left;
        wevtest::runCommand("find " + homeOf("inst1") + " | sort", &left);
        // The exact listing shows both sides of the undo: the three directories made by the
        // arrangement stay, and nothing else that the creation put under the home remains.
        EXPECT_EQ(left, homeOf("inst1") + "\n" + etcOf("inst1") + "\n" + etcOf("inst1") + "/orvslapdcfg.ksf\n");
        EXPECT_FALSE(ServerInstanceRepository().doesInstanceExist("inst1"));
        return;
      }
      // The init table is a directory by now and cannot equal the text saved earlier, so the
      // entry, the home and the profile are checked one by one.
      if (what == "a directory in place of the init table") {
        EXPECT_FALSE(ServerInstanceRepository().doesInstanceExist("inst1"));
        EXPECT_FALSE(exists(homeOf("inst1")));
        EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), profile);
        return;
      }
      expectNothingLeft(profile, inittab);
    });
  }
}

TEST(InstanceSetup, PortsOutOfRangeMakeNothing) {
  withInstall([] {
    const std::string profile = wevtest::readFile("/home/inst1/.profile");
    const std::string inittab = wevtest::readFile("/etc/inittab");
    // 0 and 65536 lie just outside the range 1 to 65535, and -1 covers negative values. The bad
    // value is tried as the first and as the last of the four ports, with valid numbers in the
    // other places.
    for (int port : {0, 65536, -1}) {
      EXPECT_EQ(addInstance("inst1", "/home/inst1", port, 1636, 3538, 3539, nullptr, "d", "seed-0123456789"), 89);
      EXPECT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 3538, port, nullptr, "d", "seed-0123456789"), 89);
      expectNothingLeft(profile, inittab);
    }
    // All ports are valid here, so the 89 comes from the missing seed.
    EXPECT_EQ(addInstance("inst1", "/home/inst1", 1389, 1636, 3538, 3539, nullptr, "d", nullptr), 89);
    expectNothingLeft(profile, inittab);
  });
}

TEST(InstanceSetup, APortConflictKeepsTheInstanceForRemoval) {
  withInstall([] {
    // Only 1389 is shared with the instance made below: its other ports are 1390 to 1392, while
    // this one has 2636, 4538 and 4539.
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("other", 1389, 2636, 4538, 4539)));
    const std::string profile = wevtest::readFile("/home/inst1/.profile");
    const std::string inittab = wevtest::readFile("/etc/inittab");
    EXPECT_EQ(create("/home/inst1", 1389), 68);
    EXPECT_TRUE(ServerInstanceRepository().doesInstanceExist("inst1"));
    // The configuration exists but the runner copy does not, which places the stop between these
    // two steps. Unlike the failures above, this one keeps the entry and the files, so
    // removeInstance must cope with a partly made instance.
    EXPECT_TRUE(exists(etcOf("inst1") + "/orvslapd.conf"));
    EXPECT_FALSE(exists(etcOf("inst1") + "/scriptrunner"));
    EXPECT_EQ(removeInstance("inst1"), 0);
    expectNothingLeft(profile, inittab);
    EXPECT_TRUE(ServerInstanceRepository().doesInstanceExist("other"));
  });
}

TEST(InstanceSetup, UndoLevelsAndLocations) {
  // One final separator is taken off, not all of them: "/a/b//" becomes "/a/b/". A backslash
  // counts as a separator too, an empty string stays empty and null gives null. The results belong
  // to the caller, who frees them.
  char *a = getLocationWithoutEndingSep("/a/b/");
  char *b = getLocationWithoutEndingSep("/a/b//");
  char *c = getLocationWithoutEndingSep("C:\\x\\");
  char *d = getLocationWithoutEndingSep("");
  EXPECT_STREQ(a, "/a/b");
  EXPECT_STREQ(b, "/a/b/");
  EXPECT_STREQ(c, "C:\\x");
  EXPECT_STREQ(d, "");
  EXPECT_EQ(getLocationWithoutEndingSep(nullptr), nullptr);
  for (char *p : {a, b, c, d}) free(p);
  EXPECT_EQ(undoInstanceAdd(nullptr, "/x", nullptr, 3), 89);
  withInstall([] {
    ServerInstanceRepository r;
    ASSERT_EQ(r.addServerInstance("inst1", "/home/inst1", "6.0", "d"), 0);
    // These levels undo nothing and still return 0, so a zero result does not by itself mean that
    // something was removed.
    for (int level : {-1, 17, 20}) {
      EXPECT_EQ(undoInstanceAdd("inst1", "/home/inst1", nullptr, level), 0);
      EXPECT_TRUE(ServerInstanceRepository().doesInstanceExist("inst1")) << level;
    }
    // Level 0 takes the registry entry away. Only the entry was made here, so the call has to
    // succeed without a home directory.
    EXPECT_EQ(undoInstanceAdd("inst1", "/home/inst1", nullptr, 0), 0);
    EXPECT_FALSE(ServerInstanceRepository().doesInstanceExist("inst1"));
  });
}

// ---- the owner's profile ----

const std::string kHome = "/home/inst1/wevslapd-inst1";
// The block is kept in pieces so that the cases can build incomplete or uncommented versions of
// it.
const std::string kLine3 = "if [ -f " + kHome + "/wevprofile ]; then\n";
const std::string kLine4 = "\t. " + kHome + "/wevprofile\n";
const std::string kComments = "# The following four lines have been added by ORV Melvar Directory Server Instance "
                              "V6.0\n# DO NOT MODIFY these lines\n";
// Must stay below the strings it is joined from, since globals in one source file are initialised
// in the order they are written.
const std::string kBlock = kComments + kLine3 + kLine4 + "fi\n";

TEST(OwnersProfile, AddingAndRemovingTheBlock) {
  // The three texts are the profile at the start, after adding and after removing. The last need
  // not equal the first, because removal can also take a block that was there before the addition.
  struct Case {
    const char *what;
    std::string before, afterAdd, afterRemove;
  };
  // The same three code lines with other spacing and two blank lines between them, which must
  // still be recognised as the block. Removal takes the code lines but leaves the blank ones, so
  // "a", the block and "b" end up as "a\n\n\nb\n".
  const std::string indented = "if [ -f  " + kHome + "/wevprofile ];then\n\n   .  " + kHome + "/wevprofile\n\n  fi\n";
  const Case cases[] = {
      {"empty", "", kBlock, ""},
      {"lines before", "PATH=/bin\n", "PATH=/bin\n" + kBlock, "PATH=/bin\n"},
      {"no final line feed", "PATH=/bin", "PATH=/bin\n" + kBlock, "PATH=/bin\n"},
      {"re-indented block with blank lines", "a\n" + indented + "b\n", "a\n" + indented + "b\n", "a\n\n\nb\n"},
      {"code lines without comments", kLine3 + kLine4 + "fi\n", kLine3 + kLine4 + "fi\n", ""},
      {"block in the middle, comments after it kept", "a\n" + kBlock + "b\n" + kComments,
       "a\n" + kBlock + "b\n" + kComments, "a\nb\n" + kComments},
      {"lines 3 and 4 then another line", kLine3 + kLine4 + "echo\n", kLine3 + kLine4 + "echo\n" + kBlock,
       kLine3 + kLine4 + "echo\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    withInstall([&] {
      ASSERT_NO_FATAL_FAILURE(writeFile("/home/inst1/.profile", c.before));
      EXPECT_EQ(addWEVProfileToUserProfile("inst1", "/home/inst1"), 0);
      EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), c.afterAdd);
      // Adding a second time must find the block and change nothing, or repeated runs would pile
      // up copies.
      EXPECT_EQ(addWEVProfileToUserProfile("inst1", "/home/inst1"), 0);
      EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), c.afterAdd);
      EXPECT_EQ(removeWEVProfileFromUserProfile("inst1", "/home/inst1"), 0);
      EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), c.afterRemove);
      // The removal works with a saved copy under this name, which must not outlive a successful
      // run.
      EXPECT_FALSE(exists("/home/inst1/.profile.wevsave"));
    });
  }
  // The first complete block alone goes; a profile ending after lines 3
  // and 4 keeps them.
  withInstall([] {
    ASSERT_NO_FATAL_FAILURE(writeFile("/home/inst1/.profile", "x\n" + kBlock + kBlock + kLine3 + kLine4));
    EXPECT_EQ(removeWEVProfileFromUserProfile("inst1", "/home/inst1"), 0);
    EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), "x\n" + kBlock + kLine3 + kLine4);
  });
}

TEST(OwnersProfile, NoProfileLinksAndLeftovers) {
  withInstall([] {
    // An owner without a login profile gets none.
    unlink("/home/inst1/.profile");
    {
      cmdtest::StderrCapture err;
      EXPECT_EQ(addWEVProfileToUserProfile("inst1", "/home/inst1"), 0);
      EXPECT_EQ(removeWEVProfileFromUserProfile("inst1", "/home/inst1"), 0);
    }
    EXPECT_FALSE(exists("/home/inst1/.profile"));
    // A profile that is a link to a file of root's: neither is changed.
    ASSERT_NO_FATAL_FAILURE(writeFile("/root-only", kBlock));
    // Readable by everyone, so the refusals below cannot be put down to the owner being unable to
    // read the target.
    ASSERT_EQ(chmod("/root-only", 0644), 0);
    ASSERT_EQ(symlink("/root-only", "/home/inst1/.profile"), 0);
    EXPECT_NE(addWEVProfileToUserProfile("inst1", "/home/inst1"), 0);
    EXPECT_NE(removeWEVProfileFromUserProfile("inst1", "/home/inst1"), 0);
    EXPECT_EQ(wevtest::readFile("/root-only"), kBlock);
    EXPECT_FALSE(exists("/home/inst1/.profile.wevsave"));
    char target[256] = {};
    // readlink succeeds only on a symbolic link, so this shows that the link was not replaced by a
    // regular file. It adds no terminator, hence the zeroed buffer and the size reduced by one.
    EXPECT_GT(readlink("/home/inst1/.profile", target, sizeof target - 1), 0);
    unlink("/home/inst1/.profile");
    // A leftover copy (or a link in its place) is never written through:
    // the removal stops and the profile keeps its block.
    ASSERT_NO_FATAL_FAILURE(writeFile("/home/inst1/.profile", kBlock));
    // The profile is given to inst1 so that the last check can show that it still belongs to the
    // owner after the removal has rewritten it.
    ASSERT_EQ(wevtest::runCommand("chown inst1: /home/inst1/.profile"), 0);
    ASSERT_EQ(symlink("/root-only", "/home/inst1/.profile.wevsave"), 0);
    EXPECT_EQ(removeWEVProfileFromUserProfile("inst1", "/home/inst1"), 50);
    EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), kBlock);
    EXPECT_EQ(wevtest::readFile("/root-only"), kBlock);
    unlink("/home/inst1/.profile.wevsave");
    // With the link out of the way the same call succeeds, so the earlier 50 came from the link
    // alone.
    EXPECT_EQ(removeWEVProfileFromUserProfile("inst1", "/home/inst1"), 0);
    EXPECT_EQ(wevtest::readFile("/home/inst1/.profile"), "");
    EXPECT_EQ(insttest::ownersOf("/home/inst1/.profile").uid, insttest::uidOf("inst1"));
  });
}

TEST(ProfileScripts, TemplateFilledOnePlaceholderALine) {
  withInstall([] {
    ASSERT_NO_FATAL_FAILURE(writeFile(kShipped + "/wevprofile",
                                      "a <INSTANCE-NAME> b <INSTANCE-NAME>\n"
                                      "<LDAP-HOME>:<INSTANCE-BASEPATH>\n"
                                      "plain\n"
                                      "<LDAP-HOME>"));
    // Only the home directory is needed for the scripts, and it belongs to inst1 as it would after
    // a real creation.
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + kHome + " && chown inst1: " + kHome), 0);
    EXPECT_EQ(createProfileScripts("inst1", "/home/inst1"), 0);
    EXPECT_EQ(wevtest::readFile(kHome + "/wevprofile"),
              "a inst1 b <INSTANCE-NAME>\n<LDAP-HOME>:/home/inst1\nplain\n" + kInstall);
    for (const char *f : {"/wevprofile", "/userprofile"}) {
      const insttest::Owners o = insttest::ownersOf(kHome + f);
      EXPECT_EQ(o.uid, insttest::uidOf("inst1")) << f;
      EXPECT_EQ(o.mode, 0600u) << f;
    }
    EXPECT_EQ(destroyProfileScripts("inst1", "/home/inst1"), 0);
    EXPECT_FALSE(exists(kHome + "/wevprofile"));
    EXPECT_FALSE(exists(kHome + "/userprofile"));
    // The scripts are gone already, and removing them again still counts as success.
    EXPECT_EQ(destroyProfileScripts("inst1", "/home/inst1"), 0);
  });
}

TEST(ServiceCommandFiles, CommandNamePerProgram) {
  withInstall([] {
    ASSERT_NO_FATAL_FAILURE(writeFile(kShipped + "/wevService.cmd", "run <WEV-COMMAND> <INSTANCE-NAME>\nshift\nend\n"));
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + kHome + "/etc && chown -R inst1: " + kHome), 0);
    // The flag picks the program: true writes adminsvcdService.cmd and false writes
    // orvslapdService.cmd. The deletions below use the same flag, so removing one file must leave
    // the other.
    EXPECT_EQ(createWinServiceCmd("inst1", "/home/inst1", true), 0);
    EXPECT_EQ(createWinServiceCmd("inst1", "/home/inst1", false), 0);
    // The first line keeps <WEV-COMMAND> because only one placeholder a line is filled and the
    // instance name is the one chosen. The line "goto collect" is not in the template; it is
    // inserted after "shift".
    EXPECT_EQ(wevtest::readFile(kHome + "/etc/adminsvcdService.cmd"), "run <WEV-COMMAND> inst1\nshift\ngoto collect\nend\n");
    EXPECT_EQ(insttest::ownersOf(kHome + "/etc/orvslapdService.cmd").mode, 0700u);
    EXPECT_EQ(deleteWinServiceCmd("inst1", "/home/inst1", false), 0);
    EXPECT_EQ(deleteWinServiceCmd("inst1", "/home/inst1", false), 0);
    EXPECT_FALSE(exists(kHome + "/etc/orvslapdService.cmd"));
    EXPECT_TRUE(exists(kHome + "/etc/adminsvcdService.cmd"));
  });
}

TEST(ScriptrunnerCopy, UnregisteredAndAbsent) {
  withInstall([] {
    // The instance is looked up in the registry, so an unknown name gives 32, whereas a null name
    // is rejected as a bad argument with 89.
    EXPECT_EQ(createScriptrunnerFile("inst1"), 32);
    EXPECT_EQ(createScriptrunnerFile(nullptr), 89);
    ServerInstanceRepository r;
    ASSERT_EQ(r.addServerInstance("inst1", "/home/inst1", "6.0", "d"), 0);
    // Registering adds only the entry, so the etc directory that receives the copy is made by hand
    // and given to the owner.
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + kHome + "/etc && chown -R inst1: " + kHome), 0);
    // A link the owner planted in the copy's place leads root nowhere.
    ASSERT_NO_FATAL_FAILURE(writeFile("/root-only", "keep\n"));
    ASSERT_EQ(symlink("/root-only", (kHome + "/etc/scriptrunner").c_str()), 0);
    // The creation succeeds despite the link, and the file it points to must keep its text.
    EXPECT_EQ(createScriptrunnerFile("inst1"), 0);
    EXPECT_EQ(wevtest::readFile("/root-only"), "keep\n");
    EXPECT_EQ(insttest::ownersOf(kHome + "/etc/scriptrunner").mode, 0750u);
    EXPECT_EQ(deleteScriptrunnerFile("inst1"), 0);
    // A second deletion is an error here, unlike destroyProfileScripts and deleteWinServiceCmd,
    // which return 0 when their files are already gone.
    EXPECT_EQ(deleteScriptrunnerFile("inst1"), 50);
  });
}

} // namespace
