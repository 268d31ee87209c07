// Debug texts of the operations, as they reach the debug log.
#include "ossupport/include/ossupport.h"
#include "ossupport/tests/os_test_util.h"
#include "support/include/debuglog.h"
#include "trace/include/trcbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using ostest::readFile;

// Debug texts of traced operations go out while the trace's debug bit is
// on and the debug mask lets their level through.
class DebugLog : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("wev-osdebug");
    file_ = dir_ + "/debug.log";
    ASSERT_EQ(0, setDebugFileName(file_.c_str()));
    write_ldap_debug(0xFFFF);
    savedEvents_ = trcEvents;
    trcEvents |= 0x4000000;
  }
  void TearDown() override {
    trcEvents = savedEvents_;
    write_ldap_debug(0);
    setDebugFileName("stderr");
    wevtest::removeTree(dir_);
  }
  // What the call wrote to the debug log.
  std::string textOf(const std::function<void()> &call) {
    size_t before = readFile(file_).size();
    call();
    return readFile(file_).substr(before);
  }
  std::string dir_, file_;
  unsigned savedEvents_ = 0;
};

TEST_F(DebugLog, OperationsNameThemselvesAndTheirTrouble) {
  const struct {
    std::function<void()> call;
    const char *text;
  } cases[] = {
      {[] { getEnvVar(nullptr); }, "getEnvVar: passed a null pointer.\n"},
      {[] { checkFilePerms("/no/such/file"); },
       "checkFilePerms - The file /no/such/file does not exist.\n"},
      {[] { checkFilePerms("/"); }, "checkFilePerms - / is a directory.\n"},
      {[] { isValidName("abcdefghi"); }, "isValidName: Error: Length violation.\n"},
      {[] { isValidName("orvx"); }, "isValidName: Error: Cannot start with ORV, SYS or SQL.\n"},
      {[] { free(getAdminLogsPath(7)); }, "getAdminLogsPath:: Invalid file Type specified.\n"},
      {[] { wev_getpwnam_uid("root"); }, "wev_getpwnam_uid: name=root uid=0\n"},
      {[] { wev_getgrnam_gid(nullptr); }, "wev_getgrnam_gid: name=NULL gid=-99\n"},
      {[] { deleteDirForcefully("/a;b"); }, "deleteDirForcefully: passed in a metacharacter.\n"},
      {[] { getLocalDrives(); }, "getLocalDrives: function not implemented on UNIX platforms.\n"},
      {[] { trimLastDirectory(nullptr); }, "trimLastDirectory: path is null.\n"},
      {[] { isValidUser(nullptr, nullptr); }, "isValidUser: passed a null pointer.\n"},
      {[] { isValidUser("a|b", "x"); }, "isValidUser: passed in meta characters.\n"},
      {[] { isMemberOfGroup("root", nullptr); }, "isMemberOfGroup: NULL pointer passed in.\n"},
  };
  for (const auto &c : cases) {
    std::string text = textOf(c.call);
    EXPECT_NE(std::string::npos, text.find(c.text)) << c.text << "\nwritten:\n" << text;
  }
}

TEST_F(DebugLog, NothingWhileTheTraceDebugBitIsOff) {
  trcEvents &= ~0x4000000u;
  EXPECT_EQ("", textOf([] { getEnvVar(nullptr); }));
}

} // namespace
