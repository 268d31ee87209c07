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

using ostest::DebugLog;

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
      {[] { loadSharedLib(nullptr, 0); }, "loadSharedLib: passed a null pointer.\n"},
      {[] { loadSharedLib("/no/such/lib.so", 0); },
       "ldapLoadLib: dlopen(/no/such/lib.so,258) failed with error: "},
      {[] { unloadSharedLib(nullptr); }, "unloadSharedLib: passed a null pointer.\n"},
      {[] { getSymAddress(nullptr, "x"); }, "getSymAddress: passed a null pointer.\n"},
      {[] { startProcess(nullptr, ""); }, "startProcess: A NULL pointer was passed in.\n"},
      {[] { startProcess("/tmp", "a;b"); }, "startProcess: A metacharacter was passed in.\n"},
      {[] { startProcess("/no/such", "a b"); }, "startProcess: command='/no/such/scriptrunner a b'.\n"},
      {[] { stopProcess(nullptr); }, "stopProcess: A NULL pointer was passed in.\n"},
      {[] { stopProcess("1`"); }, "stopProcess: A metacharacter was passed in.\n"},
      {[] { free(formatDn(" cn = a , o = b ")); }, "formatDn \"cn=a,o=b\"\n"},
      {[] { WEVOSUtils::EtcServices().addService(nullptr, 1); },
       "EtcServices: addService: passed a null pointer.\n"},
      {[] { WEVOSUtils::EtcServices().getServicePort(nullptr); },
       "EtcServices: getServicePort: passed a null pointer.\n"},
      {[] { WEVOSUtils::EtcInittab().addInittabEntry("a", nullptr, "b", "c"); },
       "EtcInittab: addInittabEntry: passed a null pointer.\n"},
      {[] { WEVOSUtils::EtcInittab().getEntryInitIDWithCommand("x"); },
       "EtcInittab: getEntryInitIDWithCommand: No entry found.\n"},
      {[] { isValidIPAddressOnSystem(""); },
       "isValidIPAddressOnSystem: passed an NULL or blank IP address\n"},
      {[] { getAllIPAddresses_Linux(nullptr, nullptr); },
       "getAllIPAddresses_Linux: EINVAL: ipAddresses == NULL\n"},
      {[] { char **l; getAllIPAddresses_QNV(&l, nullptr); },
       "getAllIPAddresses_QNV: EINVAL: numIPs == NULL\n"},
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
