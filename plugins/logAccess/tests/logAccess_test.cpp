// Counting, reading and clearing logs through LAStartFn with the host's
// parameter blocks: the line rule of 399 characters, the ranges, missing
// files, who may do what, and the bounds of a read.
#include "plugins/logAccess/logAccess.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "client/include/ber.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

namespace {

const char kCount[] = "1.3.6.1.4.1.32473.1.12.24";
const char kRead[] = "1.3.6.1.4.1.32473.1.12.22";
const char kClear[] = "1.3.6.1.4.1.32473.1.12.20";
const char kRefresh[] = "1.3.6.1.4.1.32473.1.12.32";

std::string g_dir;
char** g_oids = nullptr;  // the registered OID list, freed when the suite ends

std::string path(int type) { return g_dir + "/log" + std::to_string(type); }

void writeFile(const std::string& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Answer {
  int rc = -99;
  std::string oid;
  bool hasValue = false;
  long count = -99;
  std::string text;
};

// One request as the host hands it over; the response decoded.
Answer call(const char* oid, const char* fmt, int flags, int internal, long a = 0, long b = 0, long c = 0) {
  Answer r;
  BerElement* req = ber_alloc_t(1);
  if (fmt[1] == 'i' && fmt[2] == '}') ber_printf(req, fmt, static_cast<int>(a));
  else ber_printf(req, fmt, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
  struct berval* value = nullptr;
  ber_flatten(req, &value);
  ber_free(req, 1);

  Ldap::RefPtr<Operation> op(new Operation());
  op->o_user_type = flags;
  op->o_internal = internal;
  slapi_pblock* pb = slapi_pblock_new();
  char* reqOid = const_cast<char*>(oid);
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, reqOid);
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, value);
  slapi_pblock_set(pb, SLAPI_OPERATION, op.get());
  r.rc = LAStartFn(pb);

  char* retOid = nullptr;
  struct berval* ret = nullptr;
  slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &retOid);
  slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &ret);
  if (retOid) r.oid = retOid;
  if (ret) {
    r.hasValue = true;
    BerElement* ber = ber_init2(ret);
    if (strcmp(oid, kCount) == 0) {
      EXPECT_NE(ber_scanf(ber, "i", &r.count), LBER_ERROR);
    } else {
      struct berval* bv = nullptr;
      EXPECT_NE(ber_scanf(ber, "O", &bv), LBER_ERROR);
      if (bv) r.text.assign(bv->bv_val, bv->bv_len);
      ber_bvfree(bv);
    }
    ber_free(ber, 1);
  }
  free(retOid);
  ber_bvfree(ret);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, nullptr);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, nullptr);
  slapi_pblock_set(pb, SLAPI_OPERATION, nullptr);
  slapi_pblock_destroy(pb);
  ber_bvfree(value);
  return r;
}

const int kAdmin = 0x4;
const int kPrimary = 0x4 | 0x8;

Answer count(int type, int flags = kAdmin) { return call(kCount, "{i}", flags, 0, type); }
Answer read(int type, long first, long last, int flags = kAdmin) {
  return call(kRead, "{iii}", flags, 0, type, first, last);
}
Answer clear(int type, int flags = kAdmin) { return call(kClear, "{i}", flags, 0, type); }

class LogAccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/wev_logaccess_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    // Tools (256) stays a file that is never made.
    for (int t : {1, 2, 4, 8, 16, 32, 128, 256}) ASSERT_EQ(slapi_setLogFile(t, path(t).c_str()), 0);
    slapi_pblock* pb = slapi_pblock_new();
    ASSERT_EQ(LogAccessInit(pb), 0);
    char** oids = nullptr;
    void* fn = nullptr;
    ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids), 0);
    ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_FN, &fn), 0);
    EXPECT_EQ(fn, reinterpret_cast<void*>(&LAStartFn));
    ASSERT_NE(oids, nullptr);
    EXPECT_STREQ(oids[0], kCount);
    EXPECT_STREQ(oids[1], kRead);
    EXPECT_STREQ(oids[2], kClear);
    EXPECT_STREQ(oids[3], kRefresh);
    EXPECT_EQ(oids[4], nullptr);
    // The host keeps the list for the life of the process (the plug-in
    // reads it back); the suite frees it at its end.
    g_oids = oids;
    slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, nullptr);
    slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, nullptr);
    slapi_pblock_destroy(pb);
  }
  static void TearDownTestSuite() {
    charray_free(g_oids);
    g_oids = nullptr;
    std::string cmd = "rm -rf '" + g_dir + "'";
    (void)system(cmd.c_str());
  }
};

TEST_F(LogAccessTest, ThreeShortLinesCountedAndRead) {
  writeFile(path(8), "one\ntwo\nthree\n");
  Answer c = count(8);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.oid, "1.3.6.1.4.1.32473.1.12.25");
  EXPECT_EQ(c.count, 3);

  struct Case { long first, last; int rc; const char* text; } cases[] = {
      {0, 1, 0, "one\ntwo\n"},
      {2, 10, 0, "three\n"},
      {3, 5, 0, ""},
      {2, 1, 0, ""},
      {2, 0, 80, nullptr},
      {-1, 1, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + "-" + std::to_string(k.last));
    Answer r = read(8, k.first, k.last);
    EXPECT_EQ(r.rc, k.rc);
    EXPECT_EQ(r.oid, "1.3.6.1.4.1.32473.1.12.23");
    EXPECT_EQ(r.hasValue, k.text != nullptr);
    if (k.text) {
      EXPECT_EQ(r.text, k.text);
    }
  }
}

TEST_F(LogAccessTest, LongLineIsThreePiecesBothWays) {
  std::string line(1000, 'x');
  line[0] = 'a';
  line[399] = 'b';
  line[798] = 'c';
  writeFile(path(16), line + "\n");
  EXPECT_EQ(count(16).count, 3);
  EXPECT_EQ(read(16, 0, 0).text, line.substr(0, 399));
  EXPECT_EQ(read(16, 1, 1).text, line.substr(399, 399));
  EXPECT_EQ(read(16, 2, 2).text, line.substr(798) + "\n");
  EXPECT_EQ(read(16, 0, 2).text, line + "\n");
}

TEST_F(LogAccessTest, MissingFileCountsMinusOneAndReadFails) {
  Answer c = count(256);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.count, -1);
  Answer r = read(256, 0, 1);
  EXPECT_EQ(r.rc, 80);
  EXPECT_FALSE(r.hasValue);
}

TEST_F(LogAccessTest, WhoMayUseTheLogs) {
  writeFile(path(8), "one\n");
  struct Case { int flags; int internal; int rc; } cases[] = {
      {0x24, 0, 50},   // an administrator the password policy covers
      {0, 0, 50},      // no administrator bit
      {0x1 | 0x4, 0, 50},
      {0x2 | 0x4, 0, 50},
      {0x14, 0, 0},    // member of the administrative group
      {kPrimary, 0, 0},
      {0, 1, 0},       // a trusted request
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(call(kCount, "{i}", k.flags, k.internal, 8).rc, k.rc);
    EXPECT_EQ(call(kRead, "{iii}", k.flags, k.internal, 8, 0, 0).rc, k.rc);
    if (k.rc) {
      EXPECT_EQ(call(kClear, "{i}", k.flags, k.internal, 8).rc, k.rc);
    }
  }
  // A refresh needs the trusted mark, also from the primary administrator.
  EXPECT_EQ(call(kRefresh, "{i}", kPrimary, 0, 0).rc, 50);
  EXPECT_EQ(call(kRefresh, "{i}", kPrimary, 1, 0).rc, 0);
  EXPECT_EQ(call("1.3.6.1.4.1.32473.1.12.99", "{i}", kPrimary, 0, 0).rc, 80);
}

TEST_F(LogAccessTest, GroupAdministratorReadsAllClearsAllButAuditTrails) {
  // With no debug output file the Debug log cannot be cleared.
  ASSERT_EQ(getDebugFileName() == nullptr || getDebugFileName()[0] == '\0', true);
  EXPECT_EQ(clear(64, 0x14).rc, 53);

  const std::string debugFile = g_dir + "/debug.out";
  ASSERT_EQ(setDebugFileName(debugFile.c_str()), 0);
  writeFile(debugFile, "d\n");
  for (int t : {1, 2, 4, 8, 16, 32, 128}) writeFile(path(t), "line\n");
  for (int t : {1, 2, 4, 8, 16, 32, 64, 128}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(count(t, 0x14).count, 1);
    EXPECT_EQ(read(t, 0, 0, 0x14).rc, 0);
  }
  for (int t : {4, 32}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(clear(t, 0x14).rc, 50);
    EXPECT_EQ(call(kClear, "{i}", 0x14, 1, t).rc, 50);  // trusted is not enough
    EXPECT_EQ(readFile(path(t)), "line\n");
  }
  for (int t : {8, 16, 128}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(clear(t, 0x14).rc, 0);
    EXPECT_EQ(readFile(path(t)), "");
  }
  EXPECT_EQ(clear(64, 0x14).rc, 0);
  EXPECT_EQ(readFile(debugFile), "");
  // The primary administrator may clear the administration daemon's audit log.
  EXPECT_EQ(clear(32, kPrimary).rc, 0);
  EXPECT_EQ(readFile(path(32)), "");
  ldap_debug_file_close();
}

TEST_F(LogAccessTest, UnknownTypeAndBadRequests) {
  for (int t : {3, 0, 512, -1}) {
    SCOPED_TRACE(t);
    Answer c = count(t);
    EXPECT_EQ(c.rc, 53);
    EXPECT_EQ(c.oid, "1.3.6.1.4.1.32473.1.12.25");
    EXPECT_FALSE(c.hasValue);
    EXPECT_EQ(read(t, 0, 0).rc, 53);
    EXPECT_EQ(clear(t).rc, 53);
  }
  // A read without its line numbers is a protocol error.
  EXPECT_EQ(call(kRead, "{i}", kAdmin, 0, 8).rc, 2);
}

TEST_F(LogAccessTest, ReadRangeIsBounded) {
  std::string text;
  for (int i = 0; i < 10001; ++i) text += std::to_string(i) + "\n";
  writeFile(path(128), text);
  EXPECT_EQ(count(128).count, 10001);
  EXPECT_EQ(read(128, 0, 10000).rc, 53);  // 10,001 lines
  Answer r = read(128, 1, 10000);         // 10,000 lines
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.text, text.substr(2));
  // A huge range over a short file answers what is there.
  writeFile(path(8), "one\n");
  EXPECT_EQ(read(8, 0, 9999).text, "one\n");
  EXPECT_EQ(read(8, 0, 2147483647).rc, 53);
  EXPECT_EQ(read(8, -2147483647, 2147483647).rc, 53);
}

}  // namespace
