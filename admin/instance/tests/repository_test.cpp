// repository_test.cpp - the instance repository in a sandbox whose /opt/ORV
// is empty: first use, the instance entries and their attributes, the
// answers that leave the file as it was, the name rules, every path type,
// and the check-or-create of a file.
#include "admin/instance/include/instutils.h"

#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using WEVInstanceUtils::ServerInstanceRepository;

// The tests work on three nested levels, each made by someone else. The sandbox supplies an empty
// /opt/ORV, inSandbox adds kBase unless told not to, and the first repository object makes
// kInfoDir and kRepository. Tests of a damaged state put something at the lower two paths before
// they construct the object, then compare result codes and the file's text.
const char kBase[] = "/opt/ORV/ldap";
const char kInfoDir[] = "/opt/ORV/ldap/wevinstinfo";
const char kRepository[] = "/opt/ORV/ldap/wevinstinfo/wevinstances.ldif";

struct Owners {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
Owners ownersOf(const std::string &path) {
  // The braces zero the structure: EXPECT_EQ does not stop on a failed stat, so the return below
  // still reads it.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, so a regular file's 0100644 compares as plain 0644.
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

gid_t wevldapGid() {
  struct group *g = getgrnam("wevldap");
  // A missing group becomes -1 instead of a null dereference. Call this inside the sandbox body,
  // where the group is sure to exist.
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// The body runs with a private /etc (the group wevldap added when the
// machine has none) and an empty /opt/ORV; `withBase` makes /opt/ORV/ldap.
void inSandbox(const std::function<void()> &body, bool withBase = true) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV"};
  // ASSERT macros return only from the lambda they stand in, so a failed setup step skips the body
  // instead of running it on a half-made sandbox.
  box.run([&] {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // The shell runs groupadd only when getent finds no such group, so 0 means the group exists
    // either way. It has to come before the body, whose ownership checks look the group up.
    ASSERT_EQ(wevtest::runCommand("getent group wevldap >/dev/null || groupadd wevldap"), 0);
    if (withBase) {
      ASSERT_EQ(mkdir(kBase, 0755), 0);
    }
    body();
  });
}

// Takes over a malloc'd string from a getter and frees it. Null turns into "<null>", so a failed
// comparison shows it apart from an empty string. The caller's pointer still holds the old address
// afterwards.
std::string take(char *text) {
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

std::vector<std::string> instanceNames(ServerInstanceRepository &r) {
  ServerInstanceRepository::_InstanceEntry **list = nullptr;
  int count = -1;
  int rc = r.getServerInstDetailsList(&list, &count);
  // A failure becomes a one-element list, for instance "<rc 32>", so callers can compare names and
  // error codes with the same expectation.
  if (rc != 0)
    return {"<rc " + std::to_string(rc) + ">"};
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back(list[i]->name);
  // The names were copied into strings above, so the list can go now. An empty list is not handed
  // to the release function.
  if (count > 0) {
    EXPECT_EQ(r.freeServerInstDetailsList(list, count), 0);
  }
  return names;
}

TEST(InstanceRepository, FirstUseMakesDirectoryFileAndContainer) {
  inSandbox([] {
    ServerInstanceRepository r;
    EXPECT_EQ(r.getBindStatus(), 0);
    EXPECT_EQ(take(r.getRepositoryPath()), kRepository);
    const Owners dir = ownersOf(kInfoDir), file = ownersOf(kRepository);
    EXPECT_EQ(dir.uid, 0u);
    EXPECT_EQ(dir.gid, wevldapGid());
    EXPECT_EQ(dir.mode, 0755u);
    EXPECT_EQ(file.uid, 0u);
    EXPECT_EQ(file.gid, wevldapGid());
    EXPECT_EQ(file.mode, 0644u);
    const std::string text = wevtest::readFile(kRepository);
    EXPECT_NE(text.find("dn: CN=WEV INSTANCES"), std::string::npos) << text;
    // An empty container lists with code 0 and no names; an error would show up here as an "<rc
    // ...>" element.
    EXPECT_EQ(instanceNames(r), std::vector<std::string>{});
    // The next object finds it all and changes nothing.
    ServerInstanceRepository again;
    EXPECT_EQ(wevtest::readFile(kRepository), text);
  });
}

TEST(InstanceRepository, WithoutItsBaseOrOnADirectoryNothingIsMade) {
  inSandbox(
      [] {
        ServerInstanceRepository r;
        // The bind status stays 0 although nothing could be made, so the missing base shows only
        // in the results of the calls below.
        EXPECT_EQ(r.getBindStatus(), 0);
        EXPECT_FALSE(r.doesInstanceExist("inst1"));
        EXPECT_EQ(r.addServerInstance("inst1", "/home/ldapdb", "6.0", "d"), 1);
        char *path = nullptr;
        EXPECT_EQ(r.getInstanceFilePath("inst1", 0, &path), 1);
        EXPECT_EQ(r.getInstanceLogFilePath(0, &path, "inst1"), 1);
        // Both failed getters left the caller's pointer null.
        EXPECT_EQ(path, nullptr);
        // The missing base itself is not created either.
        EXPECT_NE(access(kBase, F_OK), 0);
      },
      false);
  inSandbox([] {
    ASSERT_EQ(mkdir(kInfoDir, 0755), 0);
    // A directory occupies the file's own path, so the add has nothing it can write to and answers
    // 1.
    ASSERT_EQ(mkdir(kRepository, 0755), 0);
    ServerInstanceRepository r;
    EXPECT_EQ(r.addServerInstance("inst1", "/home/ldapdb", "6.0", "d"), 1);
  });
}

// A repository that cannot be read shows no instance: an add then fails on
// the file instead of answering "already registered", and the file stays.
TEST(InstanceRepository, AnUnreadableRepositoryShowsNoInstance) {
  inSandbox([] {
    ASSERT_EQ(mkdir(kInfoDir, 0755), 0);
    const std::string broken = "version: 1\nbogus: 1\n";  // an attribute outside any entry
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // object below reads it.
    std::ofstream(kRepository) << broken;
    ServerInstanceRepository r;
    const int status = r.getBindStatus();
    EXPECT_NE(status, 0);
    EXPECT_FALSE(r.doesInstanceExist("inst1"));
    // The add passes on the bind status, whatever non-zero code that is, so the test compares with
    // the saved value rather than a fixed number.
    EXPECT_EQ(r.addServerInstance("inst1", "/home/ldapdb", "6.0", "d"), status);
    EXPECT_EQ(wevtest::readFile(kRepository), broken);
  });
}

TEST(InstanceRepository, InstancesAreAddedListedAndRemoved) {
  inSandbox([] {
    ServerInstanceRepository r;
    // The trailing slash is deliberate: the details read further down must come back as
    // "/home/inst1".
    ASSERT_EQ(r.addServerInstance("inst1", "/home/inst1/", "6.0", "first"), 0);
    ASSERT_EQ(r.addServerInstance("inst2", "/data", "6.0", "second"), 0);
    EXPECT_TRUE(r.doesInstanceExist("inst1"));
    EXPECT_FALSE(r.doesInstanceExist("inst3"));
    EXPECT_EQ(instanceNames(r), (std::vector<std::string>{"inst1", "inst2"}));

    // Refusals leave the file as it was, and no partial entry.
    const std::string before = wevtest::readFile(kRepository);
    // A registered name answers 68 even with a different location; the empty and null arguments
    // after it answer 89.
    EXPECT_EQ(r.addServerInstance("inst1", "/other", "6.0", "again"), 68);
    EXPECT_EQ(r.addServerInstance("inst3", "/data", "6.0", ""), 89);
    EXPECT_EQ(r.addServerInstance("inst3", "", "6.0", "d"), 89);
    EXPECT_EQ(r.addServerInstance(nullptr, "/data", "6.0", "d"), 89);
    EXPECT_FALSE(r.doesInstanceExist("inst3"));
    EXPECT_EQ(wevtest::readFile(kRepository), before);

    // Details, with the trailing separator of the location cut on reading.
    char *cn = nullptr, *location = nullptr, *version = nullptr, *description = nullptr;
    ASSERT_EQ(r.getServerInstanceDetails("inst1", &cn, &location, &version, &description), 0);
    EXPECT_EQ(take(cn), "inst1");
    EXPECT_EQ(take(location), "/home/inst1");
    EXPECT_EQ(take(version), "6.0");
    EXPECT_EQ(take(description), "first");
    EXPECT_EQ(r.getServerInstanceDetails("inst9", &cn, &location, &version, &description), 32);

    // The setter cuts the separator off the caller's own string.
    char newLocation[] = "/data\\";
    // The argument must be a writable array, since the setter shortens it in place. A backslash
    // counts as a separator too.
    EXPECT_EQ(r.setInstanceLocation("inst2", newLocation), 0);
    EXPECT_STREQ(newLocation, "/data");
    char *stored = nullptr;
    // The lookup accepts a DN without a space after the comma, although the DN list further down
    // writes one.
    ASSERT_EQ(r.getInstAttribute("cn=inst2,CN=WEV INSTANCES", "wev-instanceLocation", &stored), 0);
    EXPECT_EQ(take(stored), "/data");
    char v7[] = "7.0";
    EXPECT_EQ(r.setInstanceVersion("inst2", v7), 0);
    EXPECT_EQ(r.getInstanceVersion("inst2", &stored), 0);
    EXPECT_EQ(take(stored), "7.0");

    // Without description: 0 and a null one, also in the list.
    EXPECT_EQ(r.removeInstanceDescription("inst2"), 0);
    EXPECT_EQ(r.removeInstanceDescription("inst2"), 16);
    // take() freed the version string but left its address in stored, so the null checked next
    // must have been written by this getter.
    EXPECT_EQ(r.getInstanceDescription("inst2", &stored), 16);
    EXPECT_EQ(stored, nullptr);
    ASSERT_EQ(r.getServerInstanceDetails("inst2", &cn, &location, &version, &description), 0);
    EXPECT_EQ(description, nullptr);
    free(cn), free(location), free(version);

    char **dns = nullptr;
    int count = 0;
    ASSERT_EQ(r.getServerInstanceDNList(&dns, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(dns[0], "cn=inst1, CN=WEV INSTANCES");
    // Here the caller frees each string and then the array, unlike the details list, which has its
    // own release function.
    for (int i = 0; i < count; ++i)
      free(dns[i]);
    free(dns);

    EXPECT_EQ(r.removeServerInstance("inst1"), 0);
    // Removing a name that is no longer registered answers 32, while an empty name answers 89.
    EXPECT_EQ(r.removeServerInstance("inst1"), 32);
    EXPECT_EQ(r.removeServerInstance(""), 89);
    EXPECT_EQ(r.freeServerInstDetailsList(nullptr, 1), 89);
    EXPECT_EQ(instanceNames(r), (std::vector<std::string>{"inst2"}));
  });
}

// Details are looked up by the cn value: an entry whose cn differs from
// the name in its DN cannot be listed.
TEST(InstanceRepository, AHandEditedCnIsNotFound) {
  inSandbox([] {
    {
      ServerInstanceRepository r;
      // The inner block ends this object's life before the file is edited, so the listing comes
      // from a new object that reads the changed text.
      ASSERT_EQ(r.addServerInstance("inst1", "/data", "6.0", "d"), 0);
    }
    std::string text = wevtest::readFile(kRepository);
    // The newlines on both sides pin the match to the whole attribute line, so the DN line stays
    // as it is.
    const std::string cn = "\ncn: inst1\n";
    const size_t at = text.find(cn);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, cn.size(), "\ncn: other\n");
    std::ofstream(kRepository) << text;
    ServerInstanceRepository r;
    // One entry that cannot be found fails the whole listing with 32; it is not skipped.
    EXPECT_EQ(instanceNames(r), (std::vector<std::string>{"<rc 32>"}));
  });
}

TEST(InstanceRepository, NameRules) {
  inSandbox([] {
    ServerInstanceRepository r;
    // Eight characters pass ("abcdefgh") and ten do not ("instance01"). An underscore is accepted
    // inside a name but not in front. "sysinst", "SQLx", "orvinst", "Public" and "users" are short
    // and all letters, so they are refused for the word itself.
    struct Case {
      const char *name;
      bool valid;
    } cases[] = {
        {"inst1", true},       {"my_inst1", true}, {"A1", true},       {"abcdefgh", true},
        {"1inst", false},      {"_inst", false},   {"inst-1", false},  {"instance01", false},
        {"sysinst", false},    {"SQLx", false},    {"orvinst", false}, {"Public", false},
        {"users", false},      {"", false},        {nullptr, false},   {"in st", false},
    };
    for (const Case &c : cases)
      EXPECT_EQ(r.isValidInstanceName(c.name), c.valid) << (c.name ? c.name : "null");
  });
}

TEST(InstancePaths, EveryTypeOfAnInstance) {
  inSandbox([] {
    ServerInstanceRepository r;
    ASSERT_EQ(r.addServerInstance("inst1", "/home/ldapdb/", "6.0", "d"), 0);
    // The registered location loses its trailing slash before "/wevslapd-" and the instance name
    // are appended.
    const std::string home = "/home/ldapdb/wevslapd-inst1";
    using Getter = std::function<int(int, char **)>;
    // A path's position in its row is the type number passed to the getter, so file type 1 is
    // tmp/slapd.pid. Reordering a row changes what is tested. The lambdas even out the getters'
    // different argument orders.
    struct Table {
      const char *what;
      Getter get;
      std::vector<std::string> paths;
    } tables[] = {
        {"dir", [&](int t, char **p) { return r.getInstanceDirPath("inst1", t, p); },
         {home, home + "/etc", home + "/logs", home + "/tmp", home + "/logs/ldapimport"}},
        {"file", [&](int t, char **p) { return r.getInstanceFilePath("inst1", t, p); },
         {home + "/etc/orvslapd.conf", home + "/tmp/slapd.pid", home + "/tmp/adminsvcd.pid",
          home + "/logs/ldapimport/qx7load.log", home + "/logs/massimport_status",
          home + "/logs/audit.log", home + "/etc/orvslapdcfg.ksf", home + "/etc/orvslapddir.ksf",
          home + "/etc/ldapconn.log", home + "/wevprofile", home + "/userprofile",
          home + "/etc/orvslapdService.cmd", home + "/etc/adminsvcdService.cmd",
          home + "/etc/scriptrunner"}},
        {"log", [&](int t, char **p) { return r.getInstanceLogFilePath(t, p, "inst1"); },
         {home + "/logs/orvslapd.log", home + "/logs/audit.log", home + "/logs/qx7cli.log",
          home + "/logs/massimport.log", home + "/logs/adminsvcd.log", home + "/logs/adminaudit.log",
          home + "/logs/traceorvslapd.log", home + "/logs/wevtools.log",
          home + "/logs/lostandfound.log", home + "/logs/qx7clicmds.log"}},
        {"schema", [&](int t, char **p) { return r.getInstanceSchemaFilePath(t, p, "inst1"); },
         {home + "/etc/V3.config.at", home + "/etc/V3.config.oc", home + "/etc/V3.orv.at",
          home + "/etc/V3.orv.oc", home + "/etc/V3.system.at", home + "/etc/V3.system.oc",
          home + "/etc/V3.user.at", home + "/etc/V3.user.oc", home + "/etc/V3.ldapsyntaxes",
          home + "/etc/V3.matchingrules", home + "/etc/V3.modifiedschema"}},
    };
    for (const Table &t : tables) {
      const int n = static_cast<int>(t.paths.size());
      for (int type = 0; type < n; ++type) {
        char *path = nullptr;
        ASSERT_EQ(t.get(type, &path), 0) << t.what << " " << type;
        EXPECT_EQ(take(path), t.paths[type]) << t.what << " " << type;
      }
      // These are the values just outside the range: for "dir", with five paths, -1 and 5. A type
      // added to a getter therefore fails here until its path joins the row.
      for (int type : {-1, n}) {
        char *path = nullptr;
        EXPECT_EQ(t.get(type, &path), 89) << t.what << " " << type;
        EXPECT_EQ(path, nullptr);
      }
    }

    // The directory and file getters check the registration before the
    // type, the log and schema getters the type first.
    char *path = nullptr;
    // Name and type are both wrong in these four calls, so the code tells which check ran first:
    // 32 for the registration, 89 for the type.
    EXPECT_EQ(r.getInstanceDirPath("inst9", 7, &path), 32);
    EXPECT_EQ(r.getInstanceFilePath("inst9", 14, &path), 32);
    EXPECT_EQ(r.getInstanceLogFilePath(12, &path, "inst9"), 89);
    EXPECT_EQ(r.getInstanceSchemaFilePath(11, &path, "inst9"), 89);
    EXPECT_EQ(r.getInstanceLogFilePath(0, &path, "inst9"), 32);
    EXPECT_EQ(r.getInstanceSchemaFilePath(0, &path, "inst9"), 32);
    // An empty name answers 89 rather than 32, even with a valid type.
    EXPECT_EQ(r.getInstanceDirPath("", 0, &path), 89);
    EXPECT_EQ(r.getInstanceFilePath("", 0, &path), 89);
    EXPECT_EQ(r.getInstanceLogFilePath(0, &path, ""), 89);
    EXPECT_EQ(r.getInstanceSchemaFilePath(0, &path, ""), 89);
    EXPECT_EQ(r.getInstanceDirPath("inst1", 0, nullptr), 89);
    EXPECT_EQ(path, nullptr);
  });
}

TEST(CheckFileStatus, MakesOneMissingLevelAndNoMore) {
  inSandbox([] {
    ServerInstanceRepository r;
    ASSERT_EQ(wevtest::runCommand("mkdir -p /opt/ORV/a/b"), 0);
    // Only c is missing above the file, so one directory and the file get made. The paths are
    // arrays because the method takes a non-const pointer.
    char made[] = "/opt/ORV/a/b/c/file";
    EXPECT_EQ(r.checkFileStatus(made), 0);
    const Owners dir = ownersOf("/opt/ORV/a/b/c"), file = ownersOf(made);
    EXPECT_EQ(dir.mode, 0755u);
    EXPECT_EQ(dir.gid, wevldapGid());
    EXPECT_EQ(file.mode, 0644u);
    EXPECT_EQ(file.uid, 0u);
    EXPECT_EQ(file.gid, wevldapGid());
    EXPECT_EQ(wevtest::readFile(made), "");
    // A second call on the existing file simply answers 0.
    EXPECT_EQ(r.checkFileStatus(made), 0);

    char tooDeep[] = "/opt/ORV/x/y/file";
    // Both x and y are missing, one level too many; the call answers 32 and does not leave x
    // behind.
    EXPECT_EQ(r.checkFileStatus(tooDeep), 32);
    EXPECT_NE(access("/opt/ORV/x", F_OK), 0);
    char directory[] = "/opt/ORV/a/b";
    // An existing directory is not accepted as the file and answers 19.
    EXPECT_EQ(r.checkFileStatus(directory), 19);
    EXPECT_EQ(r.checkFileStatus(nullptr), 89);
  });
}

} // namespace
