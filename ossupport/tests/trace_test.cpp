// Trace records of the library's operations, read back from a trace buffer
// of a private IPC namespace: identifiers, scope kinds and exit values.
#include "ossupport/include/ossupport.h"
#include "tests/support/sandbox.h"
#include "trace/include/trcbuf.h"
#include "trace/tool/tracectl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One trace record in the form the test compares: word tells an entry from an exit and also which
// kind of scope and exit it is, id names the operation, and data is whatever follows the fixed
// part.
struct Rec {
  uint32_t word, id;
  std::string data;
};

// Reads the current trace into an image, walks it, indexes it and copies out every indexed record
// in index order. The test relies on that order: front() must be the record that opened the scope
// and back() the one that closed it.
std::vector<Rec> liveRecords() {
  trctool::Image img;
  trctool::readTrace(img, nullptr, false);
  img.walk();
  img.buildIndex();
  std::vector<Rec> out;
  for (unsigned off : img.index) {
    // The fields are copied with memcpy, so a record may start at any alignment. A record with len
    // 48 yields 48 - 44 = 4 data bytes, taken from offset 40. With len 44 or less the data is
    // empty, and the test before the subtraction keeps the unsigned value from wrapping round.
    const char *r = img.area() + off;
    uint32_t len, word, id;
    memcpy(&len, r, 4);
    memcpy(&word, r + 4, 4);
    memcpy(&id, r + 8, 4);
    // L counts the 20 header bytes and the 24 of the fixed part.
    out.push_back({word, id, std::string(r + 40, len > 44 ? len - 44 : 0)});
  }
  // The strings own their bytes, so the result stays valid after img is gone.
  return out;
}

// Turns tracing on for this process, with one mask full of ones and the two others all zero. It
// returns void because the ASSERT macros leave the function with a plain return.
void traceOn() {
  unsigned char all[TRC_MASK_SIZE], none[TRC_MASK_SIZE] = {};
  memset(all, 0xFF, sizeof all);
  ASSERT_EQ(0, trcOn(nullptr, all, -1, -1, -1, 0, 0, -1, TRC_MAX_RECORD,
                     TRC_F_SHM | TRC_F_LAST | TRC_F_NOPTRCHK, none, none, -1, "", 1 << 20));
  // trcEvents is looked at only after trcOn and then trcInit have run. Both bits must be set, or
  // the table below would be run with part of the tracing off.
  trcInit();
  ASSERT_NE(0u, trcEvents & 0x1000);
  ASSERT_NE(0u, trcEvents & 0x2000);
}

// Lets a row release a returned string in the same expression. A null result is fine, since free
// ignores it.
void freeIt(void *p) { free(p); }

// One row of the table. kind selects the pair of record words to expect, and rc is the value
// stored in the exit record, which need not be what the function returns: the row for
// doesUserExist("root") expects 0, although the function answers true for root.
struct Case {
  const char *what;
  std::function<void()> call;
  uint32_t id;
  int kind;  // 33 or 43
  int32_t rc;
};

// Runs each row against a freshly cleared buffer and checks only the first and last record, so an
// operation may call other traced ones in between. Rows run in table order, and some use what an
// earlier row was told to make: deleteFile names the path given to createFile, and deleteDirectory
// the one given to createDirectory.
TEST(OsTrace, EveryOperationTracesUnderItsIdentifier) {
  wevtest::Sandbox box;
  box.privateIpc = true;
  // The rows that create or delete files and directories work below this path.
  box.empty = {"/var/wevldap"};
  box.run([] {
    traceOn();
    // trimLastDirectory takes the address of a string pointer, so its row passes a valid address
    // that holds null. The lambda captures this variable by reference.
    char *none = nullptr;
    // The table objects outlive the cases: their release traces too.
    WEVOSUtils::EtcServices svc;
    WEVOSUtils::EtcInittab tab;
    // Releases the strings first and the array last, because the array holds the only pointers to
    // them.
    auto freeList = [](char **list, int count) {
      for (int i = 0; i < count; ++i)
        free(list[i]);
      free(list);
    };
    // The id alone does not single out a row: checkFilePerms, isValidUser and isValidName appear
    // twice with different exit values, and the two address listings share 0x3E0B0100. Rows
    // expecting 89 pass a null argument, except stopProcess, which gets the text "0".
    const Case cases[] = {
        {"getEnvVar", [] { freeIt(getEnvVar("HOME")); }, 0x3E040100, 33, 0},
        {"putEnvVar", [] { putEnvVar(nullptr, "x"); }, 0x3E040200, 33, 89},
        {"canAccessFile", [] { canAccessFile("/"); }, 0x3E060100, 33, 0},
        {"doesFileExist", [] { doesFileExist("/nope"); }, 0x3E060200, 33, 0},
        {"isDirectory", [] { isDirectory("/"); }, 0x3E060300, 33, 0},
        {"isFile", [] { isFile("/"); }, 0x3E060400, 33, 0},
        {"canWriteToFile", [] { canWriteToFile("/var/wevldap/x"); }, 0x3E060500, 33, 0},
        {"copyFile", [] { copyFile("/nope", "/var/wevldap/y", nullptr, nullptr, 0600); },
         0x3E060600, 33, 0},
        {"createFile", [] { createFile("/var/wevldap/f", nullptr, nullptr, 0600); }, 0x3E060700,
         33, 0},
        {"deleteFile", [] { deleteFile("/var/wevldap/f"); }, 0x3E060800, 33, 0},
        {"clearFile", [] { clearFile("/var/wevldap/c"); }, 0x3E060900, 33, 0},
        {"checkFilePerms", [] { checkFilePerms("/nope"); }, 0x3E060A00, 33, 32},
        {"checkFilePerms dir", [] { checkFilePerms("/"); }, 0x3E060A00, 33, 19},
        {"getFileOwnersAndPermissions",
         [] {
           // The two strings are released only after a true return. The mode is received but not
           // compared, as this row is about the trace alone.
           char *o = nullptr, *g = nullptr;
           int m = 0;
           if (getFileOwnersAndPermissions("/", &o, &g, &m))
             free(o), free(g);
         },
         0x3E060B00, 33, 0},
        {"getTempDir", [] { freeIt(getTempDir()); }, 0x3E030100, 33, 0},
        {"getLocalDrives", [] { getLocalDrives(); }, 0x3E030200, 33, 0},
        {"getSystemDrive", [] { freeIt(getSystemDrive()); }, 0x3E030300, 33, 0},
        {"getShortname", [] { freeIt(getShortname("/a")); }, 0x3E030400, 33, 0},
        {"getCurrentWorkingDirectory", [] { freeIt(getCurrentWorkingDirectory()); }, 0x3E030500,
         33, 0},
        {"createDirectory", [] { createDirectory("/var/wevldap/d", nullptr, nullptr, 0700); },
         0x3E030600, 33, 0},
        {"deleteDirectory", [] { deleteDirectory("/var/wevldap/d"); }, 0x3E030700, 33, 0},
        {"deleteDirForcefully", [] { deleteDirForcefully("/var/wevldap/none"); }, 0x3E030800, 33,
         0},
        {"deleteOwnedDirTree", [] { deleteOwnedDirTree("/var/wevldap", "none", 0); }, 0x3E030E00, 33, 0},
        {"createSymLink", [] { createSymLink(nullptr, "/x"); }, 0x3E030900, 33, 89},
        {"removeSymLink", [] { removeSymLink("/var/wevldap/none"); }, 0x3E030A00, 33, -1},
        {"isEnoughDriveSpace", [] { isEnoughDriveSpace(0, "/"); }, 0x3E030C00, 33, 0},
        {"trimLastDirectory", [&none] { trimLastDirectory(&none); }, 0x3E030D00, 43, 0},
        {"getCurrentTimeStamp", [] { freeIt(getCurrentTimeStamp(true)); }, 0x3E020100, 33, 0},
        {"getWEVInstallPath", [] { freeIt(getWEVInstallPath()); }, 0x3E080300, 33, 0},
        {"getQX7InstallPath", [] { freeIt(getQX7InstallPath()); }, 0x3E080400, 33, 0},
        {"isRDBMComponentInstalled", [] { isRDBMComponentInstalled(); }, 0x3E080500, 33, 0},
        {"getWEVBaseSchemaDirPath", [] { freeIt(getWEVBaseSchemaDirPath("6.0")); }, 0x3E080600,
         33, 0},
        {"getAdminLogsPath", [] { freeIt(getAdminLogsPath(9)); }, 0x3E080700, 33, 0},
        {"getWEVVarBasePath", [] { freeIt(getWEVVarBasePath()); }, 0x3E080800, 33, 0},
        {"getWEVInstallLibPath", [] { freeIt(getWEVInstallLibPath()); }, 0x3E080900, 33, 0},
        {"getWEVInstallSbinPath", [] { freeIt(getWEVInstallSbinPath()); }, 0x3E080A00, 33, 0},
        {"getWEVScriptrunnerFilePath", [] { freeIt(getWEVScriptrunnerFilePath()); }, 0x3E080B00,
         33, 0},
        {"doesUserExist", [] { doesUserExist("root"); }, 0x3E050100, 33, 0},
        {"doesGroupExist", [] { doesGroupExist("root"); }, 0x3E050200, 33, 0},
        {"isValidUser", [] { isValidUser(nullptr, nullptr); }, 0x3E050300, 33, 89},
        {"isValidUser unknown", [] { isValidUser("nobody_here", "x"); }, 0x3E050300, 33, 0},
        {"getUserHomeDir", [] { freeIt(getUserHomeDir("root")); }, 0x3E050400, 33, 0},
        {"getUsersPrimaryGroup", [] { freeIt(getUsersPrimaryGroup("root")); }, 0x3E050600, 43,
         0},
        {"setFileOwnersAndPermissions",
         [] { setFileOwnersAndPermissions(OS_OWNER_BY_PATH, nullptr, nullptr, nullptr, 0); },
         0x3E050700, 33, 0},
        {"isValidName", [] { isValidName("abc"); }, 0x3E050C00, 33, 1},
        {"isValidName refused", [] { isValidName("9abc"); }, 0x3E050C00, 33, 0},
        {"isMemberOfGroup", [] { isMemberOfGroup("root", "root"); }, 0x3E050E00, 43, 0},
        {"loadSharedLib", [] { loadSharedLib(nullptr, 0); }, 0x3E0A0100, 33, 0},
        {"unloadSharedLib", [] { unloadSharedLib(nullptr); }, 0x3E0A0200, 33, 0},
        {"getSymAddress", [] { getSymAddress(nullptr, "x"); }, 0x3E0A0300, 33, 0},
        {"startProcess", [] { startProcess(nullptr, ""); }, 0x3E0C0100, 33, 89},
        {"stopProcess", [] { stopProcess("0"); }, 0x3E0C0200, 33, 89},
        {"isProcessStarted", [] { isProcessStarted("1", "init"); }, 0x3E0C0300, 33, 0},
        {"stopProgramProcess", [] { stopProgramProcess("1", nullptr, 0); }, 0x3E0C0400, 33, 89},
        {"formatDn", [] { freeIt(formatDn("cn=a")); }, 0x3E0D0100, 33, 0},
        {"readEtcServices", [&] { svc.readEtcServices(); }, 0x3E010100, 33, 0},
        {"addService", [&] { svc.addService(nullptr, 1); }, 0x3E010200, 33, 89},
        {"deleteService", [&] { svc.deleteService("wev-none"); }, 0x3E010300, 33, 32},
        {"doesServiceExist", [&] { svc.doesServiceExist("ftp"); }, 0x3E010400, 33, 0},
        {"getServicePort", [&] { svc.getServicePort("ftp"); }, 0x3E010500, 33, 0},
        {"isPortAvaliable", [&] { svc.isPortAvaliable(1); }, 0x3E010600, 33, 0},
        {"findAvaliablePort", [&] { svc.findAvaliablePort(70000); }, 0x3E010700, 33, -1},
        {"getServicesEntry", [&] { svc.getServicesEntry("ftp"); }, 0x3E010800, 43, 0},
        {"freeServicesEntries", [&] { svc.freeServicesEntries(); }, 0x3E010900, 43, 0},
        {"readInittab", [&] { tab.readInittab(); }, 0x3E070100, 33, 32},
        {"addInittabEntry", [&] { tab.addInittabEntry(nullptr, "", "", ""); }, 0x3E070200, 33,
         89},
        {"deleteInittabEntry", [&] { tab.deleteInittabEntry("x"); }, 0x3E070300, 33, 32},
        {"doesInittabEntryExist", [&] { tab.doesInittabEntryExist("x"); }, 0x3E070400, 33, 0},
        {"findAvaliableID", [&] { freeIt(tab.findAvaliableID()); }, 0x3E070500, 33, 0},
        {"isCommandRegistered", [&] { tab.isCommandRegistered("x"); }, 0x3E070600, 33, 0},
        {"getInittabEntry", [&] { tab.getInittabEntry("x"); }, 0x3E070700, 43, 0},
        {"getInittabEntryWithCommand", [&] { tab.getInittabEntryWithCommand("x"); }, 0x3E070800,
         43, 0},
        {"getEntryInitIDWithCommand", [&] { freeIt(tab.getEntryInitIDWithCommand("x")); },
         0x3E070900, 43, 0},
        {"freeInittabEntries", [&] { tab.freeInittabEntries(); }, 0x3E070A00, 43, 0},
        {"getAllIPAddresses",
         [&] {
           // The list is released only when the call returned 0; n then tells how many strings it
           // holds.
           char **l = nullptr;
           int n = 0;
           if (getAllIPAddresses(&l, &n) == 0)
             freeList(l, n);
         },
         0x3E0B0100, 33, 0},
        {"getLocalHostIPAddress",
         [&] {
           // This row expects the identifier of getAllIPAddresses in both the first and the last
           // record, not one of its own.
           char **l = nullptr;
           int n = 0;
           if (getLocalHostIPAddress(&l, &n) == 0)
             freeList(l, n);
         },
         0x3E0B0100, 33, 0},
        {"isValidIPAddressOnSystem", [] { isValidIPAddressOnSystem(""); }, 0x3E0B0200, 33, 0},
        {"isValidIPAddressInList", [] { isValidIPAddressInList("", nullptr, 0); }, 0x3E0B0300,
         33, 0},
    };
    // A failed ASSERT in this loop leaves the whole lambda, so later rows do not run, while a
    // failed EXPECT lets the loop go on. The row's name is added to each failure message.
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      // Without the clearing, front() would still be a record of an earlier row.
      ASSERT_EQ(0, trcClear(nullptr));
      c.call();
      std::vector<Rec> recs = liveRecords();
      // An entry and an exit are the least a scope leaves. Stopping here also keeps front() and
      // back() from being used on an empty vector.
      ASSERT_GE(recs.size(), 2u);
      // The operation's scope opens first and closes last; what it calls
      // traces in between.
      const uint32_t entry = c.kind == 33 ? 0x03200000u : 0x032A0000u;
      // Exit value 0 keeps the kind, so 33 (0x21) gives the word 0x03210000. Any other value gives
      // the tens digit plus 8: 33 / 10 + 8 = 11 (0x0B), hence 0x030B0000. The rows of kind 43 all
      // expect 0 and so end in 0x032B0000.
      const uint32_t exitKind = c.rc == 0 ? c.kind : c.kind / 10 + 8;
      EXPECT_EQ(entry, recs.front().word);
      EXPECT_EQ(c.id, recs.front().id);
      EXPECT_EQ(0x03000000u | (exitKind << 16), recs.back().word);
      EXPECT_EQ(c.id, recs.back().id);
      int32_t rc = 0;
      // The size must be certain before four bytes are copied out as a signed value; the rows
      // expecting -1 need the sign.
      ASSERT_EQ(4u, recs.back().data.size());
      memcpy(&rc, recs.back().data.data(), 4);
      EXPECT_EQ(c.rc, rc);
    }
    // The metacharacter checks, host look-ups and the other platforms'
    // address variants carry no scopes.
    ASSERT_EQ(0, trcClear(nullptr));
    checkForMetaChars("a;b");
    char **noList = nullptr;
    int noCount = 0;
    getAllIPAddresses_Linux(&noList, &noCount);
    // An empty buffer means something here only because the loop above found records with the same
    // tracing switched on.
    EXPECT_TRUE(liveRecords().empty());
  });
}

} // namespace
