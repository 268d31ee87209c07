// tree_test.cpp - an instance's directory tree, key stash files and
// database instance link in a sandbox: made with the owner's owners and
// modes, an existing tree kept as it is, the undo of a failed creation,
// the removal that takes the whole tree, the link that replaces what is
// in its place, and links the owner planted, which lead root nowhere.
#include "admin/cmdtools/include/instfiles.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/instance/include/cfginst.h"
#include "security/include/aes_keydata.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using cmdtest::StderrCapture;
using insttest::etcOf;
using insttest::homeOf;
using insttest::makeInstance;
using insttest::ownersOf;

// Uses lstat, so a symbolic link counts as existing even when its target is missing. The checks
// that a link is gone depend on this.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The user is only added when getent does not find it. A failing ASSERT leaves just this helper,
// which is why callers wrap it in ASSERT_NO_FATAL_FAILURE. The name goes into a shell command
// unquoted and must be a plain word.
void addUser(const std::string &name) {
  ASSERT_EQ(wevtest::runCommand("getent passwd " + name + " >/dev/null || useradd -m -s /bin/sh " + name), 0);
}

TEST(InstanceDirTree, MadeKeptAndUndone) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(addUser("inst1"));
    const std::string home = homeOf("inst1");
    {
      StderrCapture err;
      // The second argument is the location, not the home itself: the instance's home is the
      // directory "wevslapd-inst1" below it, as the error text of the next test spells out.
      ASSERT_EQ(createInstanceDirTree("inst1", "/home/inst1"), 0);
      EXPECT_EQ(err.text(), "QMZICR049I Creating directories for directory server instance: 'inst1'.\n"
                            "QMZICR050I Created directories for directory server instance: 'inst1'.\n");
    }
    // The home and its three folders must each belong to the instance's user and primary group
    // with mode 0700, although the test itself works as root.
    for (const std::string &d : {home, home + "/tmp", home + "/logs", home + "/etc"}) {
      const insttest::Owners o = ownersOf(d);
      EXPECT_EQ(o.uid, insttest::uidOf("inst1")) << d;
      EXPECT_EQ(o.gid, insttest::primaryGidOf("inst1")) << d;
      EXPECT_EQ(o.mode, 0700u) << d;
    }
    // An existing tree is accepted as it is.
    ASSERT_EQ(chmod((home + "/etc").c_str(), 0750), 0);
    // The mode of etc and the owner of logs are moved away from what a creation would give.
    // Finding 0750 and uid 0 after the second call shows that it reset neither.
    ASSERT_EQ(chown((home + "/logs").c_str(), 0, 0), 0);
    EXPECT_EQ(createInstanceDirTree("inst1", "/home/inst1"), 0);
    EXPECT_EQ(ownersOf(home + "/etc").mode, 0750u);
    EXPECT_EQ(ownersOf(home + "/logs").uid, 0u);
    // A file in place of the home.
    ASSERT_EQ(wevtest::runCommand("rm -rf " + home + " && touch " + home), 0);
    {
      StderrCapture err;
      // A plain file where the home should be gives 50, and the opening message is then followed
      // by the failure message instead of the success message.
      EXPECT_EQ(createInstanceDirTree("inst1", "/home/inst1"), 50);
      EXPECT_EQ(err.text(), "QMZICR049I Creating directories for directory server instance: 'inst1'.\n" "QMZICR051E Failed to create directories for directory server instance: 'inst1'.\n");
    }
    // A link in place of the home leads nowhere.
    ASSERT_EQ(unlink(home.c_str()), 0);
    ASSERT_EQ(mkdir("/var/wevldap/outside", 0755), 0);
    ASSERT_EQ(symlink("/var/wevldap/outside", home.c_str()), 0);
    {
      StderrCapture err;
      EXPECT_EQ(createInstanceDirTree("inst1", "/home/inst1"), 50);
    }
    // Had the link been followed, the folders would have been made in "outside". The missing etc
    // there shows that the call stopped at the link.
    EXPECT_FALSE(exists("/var/wevldap/outside/etc"));
    // A null instance name has a code of its own, 89, apart from the 50 of a failed creation.
    EXPECT_EQ(createInstanceDirTree(nullptr, "/home/inst1"), 89);
  });
}

TEST(InstanceDirTree, AFailingEtcRemovesWhatTheCallMade) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(addUser("inst1"));
    // A file system with room for four inodes: its root, the home, tmp
    // and logs.
    const std::string location = "/var/wevldap/small";
    ASSERT_EQ(mkdir(location.c_str(), 0755), 0);
    // The folder etc would need a fifth inode, so its creation fails after the home, tmp and logs
    // were made. Lack of space is used because permission bits alone would not stop root.
    ASSERT_EQ(mount("tmpfs", location.c_str(), "tmpfs", 0, "nr_inodes=4,mode=0755"), 0);
    StderrCapture err;
    EXPECT_EQ(createInstanceDirTree("inst1", location.c_str()), 50);
    EXPECT_EQ(err.text(), "QMZICR049I Creating directories for directory server instance: 'inst1'.\n" "QMZCTL086E The directory '" + location +
                              "/wevslapd-inst1/etc' cannot be created. The location is not valid, is not writable, "
                              "or is not accessible.\nQMZICR051E Failed to create directories for directory server "
                              "instance: 'inst1'.\n");
    // The location itself was there before the call and is not part of the undo; only the home and
    // what the call put in it must go.
    EXPECT_FALSE(exists(location + "/wevslapd-inst1")) << "logs, tmp and the home are gone";
  });
}

// An undo keeps what is not empty; an instance's removal takes its folders
// whole, with what others left in them (a log the server or the owner
// added, a file under etc), and is never stopped half-way by files the
// tools did not make.
TEST(InstanceDirTree, UndoKeepsWhatIsNotEmptyRemovalTakesTheWholeTree) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(addUser("inst1"));
    EXPECT_EQ(destroyInstanceDirTree("inst1", "/home/inst1"), 0) << "no home";
    ASSERT_EQ(createInstanceDirTree("inst1", "/home/inst1"), 0);
    const std::string home = homeOf("inst1");
    // Fills the tree with nested folders, a process id file, logs and a link to /etc. "roots.log"
    // is touched after the chown and so stays root's, which gives the removal a file that is not
    // the owner's.
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + home + "/workdir/a " + home + "/adworkdir " + home +
                                  "/logs/old && touch " + home + "/workdir/a/f " + home + "/tmp/slapd.pid " + home +
                                  "/logs/left.log " + home + "/logs/old/x.log && ln -s /etc " +
                                  home + "/qx7instance && chown -R inst1: " + home + " && touch " + home +
                                  "/logs/roots.log"),
              0);
    {
      StderrCapture err;
      // Without the third argument the call is the cautious undo: logs holds files it does not
      // take, so logs stays, and the home cannot go either because logs is still in it. That
      // accounts for the two warnings and the result 80.
      EXPECT_EQ(destroyInstanceDirTree("inst1", "/home/inst1"), 80);
      EXPECT_EQ(err.text(), "QMZIDP023I Deleting directories for directory server instance: 'inst1'.\n"
                            "QMZCTL070W Failed to delete the directory: '" + home +
                                "/logs'.\nQMZCTL070W Failed to delete the directory: '" + home +
                                "'.\nQMZIDP025E Failed to delete directories for directory server instance: "
                                "'inst1'.\n");
    }
    EXPECT_TRUE(exists(home + "/logs/left.log"));
    // Puts a file of the site's own under etc, so that the full removal meets foreign content
    // there as well as in logs.
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + home + "/etc && touch " + home + "/etc/site.at && chown inst1: " + home +
                                  "/etc"),
              0);
    {
      StderrCapture err;
      // The third argument, true, asks for removal of the whole tree. The same leftovers that gave
      // 80 above now go without a warning.
      EXPECT_EQ(destroyInstanceDirTree("inst1", "/home/inst1", true), 0);
      EXPECT_EQ(err.text(), "QMZIDP023I Deleting directories for directory server instance: 'inst1'.\n"
                            "QMZIDP024I Deleted directories for directory server instance: 'inst1'.\n");
    }
    EXPECT_FALSE(exists(home));
    EXPECT_TRUE(exists("/etc/passwd")) << "the link's target stays";
  });
}

TEST(InstanceLink, ReplacesWhatIsThereAndIsTheOwners) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(addUser("inst1"));
    ASSERT_NO_FATAL_FAILURE(addUser("qxown"));
    ASSERT_EQ(createInstanceDirTree("inst1", "/home/inst1"), 0);
    const std::string link = homeOf("inst1") + "/qx7instance";
    // A directory with content stands where the link should be, so creating the link has to clear
    // a whole subtree first; removing a single name would not do.
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + link + "/sub && touch " + link + "/sub/f && chown -R inst1: " + link), 0);
    for (int round = 0; round < 2; ++round) { // a real directory, then the link of the first round
      ASSERT_EQ(createQX7InstanceLink("qxown", "inst1", "/home/inst1"), 0) << round;
      // readlink does not end its result with a null character. The zeroed array and the size
      // reduced by one guarantee the terminator that EXPECT_STREQ needs.
      char target[256] = {0};
      ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
      // The link points into the home of the database owner, qxown, yet belongs to the instance's
      // user, inst1. The two names passed to the call have these different roles and must not be
      // swapped.
      EXPECT_STREQ(target, "/home/qxown/qxhome");
      const insttest::Owners o = ownersOf(link);
      EXPECT_EQ(o.uid, insttest::uidOf("inst1"));
      EXPECT_EQ(o.gid, insttest::primaryGidOf("inst1"));
    }
    {
      StderrCapture err;
      EXPECT_EQ(createQX7InstanceLink("nosuchuser", "inst1", "/home/inst1"), 1);
      EXPECT_EQ(err.text(),
                "QMZICR052I Creating QX7 instance link for directory server instance: 'inst1'.\n"
                "QMZICR054E Failed to create QX7 instance link for directory server instance: 'inst1'.\n");
    }
    // The 0 also shows that the failed creation for "nosuchuser" left the earlier link alone,
    // since a missing link gives -1, as the next call demonstrates.
    EXPECT_EQ(destroyQX7InstanceLink("inst1", "/home/inst1"), 0);
    EXPECT_FALSE(exists(link));
    StderrCapture err;
    EXPECT_EQ(destroyQX7InstanceLink("inst1", "/home/inst1"), -1);
    EXPECT_EQ(err.text(), "QMZIDP026I Deleting QX7 instance link for directory server instance: 'inst1'.\n"
                          "QMZIDP028E Failed to delete QX7 instance link for directory server instance: 'inst1'.\n");
  });
}

// The line of the file that holds orv-slapdCryptoSync.
std::string syncValue(const std::string &file) {
  const std::string text = wevtest::readFile(file);
  const std::string key = "orv-slapdCryptoSync: ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

TEST(KeyStashFiles, MadeEmptyThenFilledAndRecorded) {
  insttest::inSandbox([] {
    EXPECT_EQ(createStashFiles("inst1"), 32) << "not registered";
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    const std::string cfgStash = etcOf("inst1") + "/orvslapdcfg.ksf", dirStash = etcOf("inst1") + "/orvslapddir.ksf";
    // Kept for the comparison further down: filling the stash files must also write a new sync
    // value to the configuration, not leave the one made with the instance.
    const std::string before = syncValue(etcOf("inst1") + "/orvslapd.conf");
    ASSERT_EQ(createStashFiles("inst1"), 0);
    for (const std::string &f : {cfgStash, dirStash}) {
      const insttest::Owners o = ownersOf(f);
      EXPECT_EQ(o.uid, insttest::uidOf("inst1")) << f;
      EXPECT_EQ(o.mode, 0600u) << f;
      EXPECT_EQ(wevtest::readFile(f), "") << f;
    }
    {
      // The inner block ends the life of `cfg` before the files are read back, so the checks see
      // what is on disk after it has been destroyed.
      WEVInstanceUtils::CfgInst cfg("inst1", nullptr, false);
      ASSERT_EQ(cfg.getBindStatus(), 0);
      ASSERT_EQ(configureStashFiles("inst1", &cfg, "another-seed-of-inst1"), 0);
    }
    aes_key_data *kd = nullptr;
    // Reads the key data back from the stash file into a structure that this test must release
    // with freeAesKeyData. Its sync value has to equal the one in the configuration, which ties
    // the two files together.
    ASSERT_EQ(setAESKeyData(cfgStash.c_str(), &kd), 0);
    EXPECT_EQ(syncValue(etcOf("inst1") + "/orvslapd.conf"), kd->cryptoSync);
    EXPECT_NE(before, kd->cryptoSync);
    freeAesKeyData(kd);
    // Filling the file must not change its owner; a stash left to root would be out of the
    // instance user's reach with mode 0600.
    EXPECT_EQ(ownersOf(cfgStash).uid, insttest::uidOf("inst1"));
    ASSERT_EQ(destroyStashFiles("inst1"), 0);
    EXPECT_FALSE(exists(cfgStash));
    EXPECT_FALSE(exists(dirStash));
    EXPECT_EQ(destroyStashFiles("inst1"), 0) << "missing files are skipped";
    EXPECT_EQ(destroyStashFiles("nobody"), 32);
  });
}

// Links the owner planted in the stash files' places and in tmp: root
// writes, changes and removes nothing they point to.
TEST(KeyStashFiles, PlantedLinksLeadNowhere) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance(insttest::named("inst1")));
    ASSERT_EQ(mkdir("/var/wevldap/target-dir", 0755), 0);
    const std::string target = "/var/wevldap/target", keptDir = "/var/wevldap/target-dir";
    {
      // Each stream is a temporary that is closed at the end of its statement, so the content is
      // on disk before any call under test runs.
      std::ofstream(target) << "kept\n";
      std::ofstream(keptDir + "/inside") << "kept\n";
    }
    // Sets a mode independent of the umask and different from the 0600 of a stash file, so that a
    // chmod through the link would show up in the later check.
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    const std::string etc = etcOf("inst1"), home = homeOf("inst1");
    const char *stashes[] = {"orvslapdcfg.ksf", "orvslapddir.ksf"};
    for (const char *s : stashes) {
      SCOPED_TRACE(s);
      const std::string place = etc + "/" + s;
      ASSERT_EQ(wevtest::runCommand("rm -f " + place), 0);
      ASSERT_EQ(symlink(target.c_str(), place.c_str()), 0);
      StderrCapture err;
      // The results of this call and the next two are ignored on purpose: whether they refuse or
      // replace the link is open here, and only the state of the target counts.
      createStashFiles("inst1");
      {
        WEVInstanceUtils::CfgInst cfg("inst1", nullptr, false);
        configureStashFiles("inst1", &cfg, "another-seed-of-inst1");
      }
      destroyStashFiles("inst1");
      EXPECT_EQ(wevtest::readFile(target), "kept\n");
      const insttest::Owners o = ownersOf(target);
      EXPECT_EQ(o.uid, 0u);
      EXPECT_EQ(o.mode, 0644u);
    }
    // tmp and the database link pointing at a directory of root's.
    ASSERT_EQ(wevtest::runCommand("rm -rf " + home + "/tmp"), 0);
    // Both names lead to a directory of root's that has a file in it. A removal that went through
    // either link would delete "inside", which the last checks would notice.
    ASSERT_EQ(symlink(keptDir.c_str(), (home + "/tmp").c_str()), 0);
    ASSERT_EQ(symlink(keptDir.c_str(), (home + "/qx7instance").c_str()), 0);
    {
      StderrCapture err;
      destroyInstanceDirTree("inst1", "/home/inst1");
    }
    EXPECT_EQ(wevtest::readFile(keptDir + "/inside"), "kept\n");
    EXPECT_EQ(ownersOf(keptDir).uid, 0u);
  });
}

} // namespace
