// Trace switches, the password-policy response control and the small
// utilities.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

namespace {

TEST(TraceSwitch, LevelsAndOnOff) {
  unsigned saved = ldap_debug;
  struct Case {
    const char* text;
    int ok;
    unsigned level;
  } cases[] = {{"255", 1, 255},       {"0x1F", 1, 0x1F}, {"-1", 1, 0xFFFFFFFFu},
               {"0xFFFF", 1, 0xFFFF}, {"12x", 0, 0},     {"", 0, 0},
               {"0x", 0, 0},          {"-2", 0, 0},      {"99999999999", 0, 0}};
  for (const Case& c : cases) {
    traceSetLevel(7);
    EXPECT_EQ(traceSetLevelFromString(c.text), c.ok) << c.text;
    EXPECT_EQ(traceMessageLevel(), c.ok ? c.level : 7u) << c.text;
  }
  traceSetLevel(0x30);
  EXPECT_TRUE(traceEnabled());
  traceEnable(0);
  EXPECT_FALSE(traceEnabled());
  traceEnable(1);
  EXPECT_EQ(traceMessageLevel(), 0x30u);  // the level set last comes back
  write_ldap_debug(static_cast<int>(saved));
}

std::string hex(BerElement* ber) {
  struct berval* flat = nullptr;
  EXPECT_EQ(ber_flatten(ber, &flat), 0);
  std::string out;
  char b[4];
  for (ber_len_t i = 0; i < flat->bv_len; ++i) {
    snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(flat->bv_val[i]));
    out += b;
  }
  ber_bvfree(flat);
  return out;
}

TEST(Utf8Valid, ShortestFormsOnly) {
  struct {
    std::string text;
    int valid;
  } cases[] = {
      {"", 1},
      {"plain", 1},
      {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", 1},  // 2, 3 and 4 bytes
      {std::string("a\0b", 3), 1},                       // a NUL is a character (names check it apart)
      {"\xf4\x8f\xbf\xbf", 1},                          // U+10FFFF
      {"\xff", 0},
      {"\x80", 0},                                       // a continuation byte first
      {"\xc3\x28", 0},
      {"\xc3", 0},                                       // cut short
      {"\xe2\x82", 0},
      {"\xc0\x80", 0},                                  // overlong NUL
      {"\xe0\x80\x80", 0},
      {"\xf0\x80\x80\x80", 0},
      {"\xed\xa0\x80", 0},                              // a surrogate
      {"\xf4\x90\x80\x80", 0},                          // past U+10FFFF
      {"\xf5\x80\x80\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(slapi_utf8_valid(c.text.data(), c.text.size()), c.valid) << c.text;
}

TEST(PasswordPolicyControl, ValueEncodings) {
  struct Case {
    int code, value;
    const char* hex;
  } cases[] = {
      {0, 0, "3000"},
      {1, 300, "3006a0048002012c"},  // warning: timeBeforeExpiration 300
      {2, 2, "3005a003810102"},      // warning: graceAuthNsRemaining 2
      {3, 0, "3003810100"},          // error: passwordExpired
      {5, 0, "3003810102"},          // error: changeAfterReset
      {11, 0, "3003810108"},         // error: passwordInHistory
  };
  for (const Case& c : cases) {
    BerElement* ber = nullptr;
    ASSERT_EQ(pwdCreatePolicyBer(&ber, c.code, c.value), 0) << c.code;
    EXPECT_EQ(hex(ber), c.hex) << c.code;
    ber_free(ber, 1);
  }
  BerElement* ber = nullptr;
  EXPECT_EQ(pwdCreatePolicyBer(&ber, 12, 0), 89);
  EXPECT_EQ(ber, nullptr);
}

TEST(PasswordPolicyControl, AppendedToResponseControls) {
  Operation op;
  BerElement* ber = nullptr;
  ASSERT_EQ(pwdCreatePolicyBer(&ber, 5, 0), 0);
  ASSERT_EQ(pwdUpdateControlsInOp(&op, &ber), 0);
  EXPECT_EQ(ber, nullptr);
  BerElement* none = nullptr;
  ASSERT_EQ(pwdUpdateControlsInOp(&op, &none), 0);
  ASSERT_NE(op.o_resp_ctrls, nullptr);
  EXPECT_STREQ(op.o_resp_ctrls[0]->ldctl_oid, "1.3.6.1.4.1.42.2.27.8.5.1");
  EXPECT_EQ(op.o_resp_ctrls[0]->ldctl_value.bv_len, 5u);
  EXPECT_EQ(op.o_resp_ctrls[1]->ldctl_value.bv_len, 0u);  // empty value
  EXPECT_EQ(op.o_resp_ctrls[2], nullptr);
}  // cleanUp frees the controls

TEST(Misc, OperationListAndUtilities) {
  Operation a, b, c;
  a.o_next = &b;
  b.o_next = &c;
  Operation* list = &a;
  EXPECT_EQ(op_delete(&list, &b), 0);
  EXPECT_EQ(a.o_next, &c);
  EXPECT_EQ(op_delete(&list, &b), -1);
  EXPECT_EQ(op_delete(&list, &a), 0);
  EXPECT_EQ(list, &c);
  char* h = slapi_get_hostname();
  ASSERT_NE(h, nullptr);
  EXPECT_GT(strlen(h), 0u);
  free(h);
  EXPECT_STREQ(wev_strerror(ENOENT), strerror(ENOENT));
  auto** keys = static_cast<_SortKey**>(calloc(2, sizeof(_SortKey*)));
  keys[0] = static_cast<_SortKey*>(calloc(1, sizeof(_SortKey)));
  keys[0]->sk_attrtype = strdup("cn");
  cleanUpSortKeyList(keys);
}

}  // namespace

namespace {

// DER of SEQUENCE { type, count, SEQUENCE OF role } for short texts.
std::string userTypeValue(const std::string& type, bool role) {
  std::string roles = role ? std::string("\x04", 1) + char(type.size()) + type : "";
  std::string body = std::string("\x04", 1) + char(type.size()) + type + std::string("\x02\x01", 2) +
                     char(role ? 1 : 0) + "\x30" + char(roles.size()) + roles;
  return "\x30" + std::string(1, char(body.size())) + body;
}

TEST(UserType, ResponseValueByBoundIdentity) {
  struct Case {
    int bits;
    const char* type;
    bool role;
  } cases[] = {{CONN_USER_PRIMARY_ADMIN, "root_administrator", true},
               {CONN_USER_ADMIN_GROUP, "admin_group_member", true},
               {CONN_USER_GLOBAL_ADMIN_GROUP, "global_admin_group_member", true},
               {CONN_USER_NEW, "anonymous", false},
               {0x1, "user", true}};
  for (const Case& c : cases) {
    Connection conn;
    conn.c_user_type = c.bits;
    struct berval* v = nullptr;
    ASSERT_EQ(getUserType(&conn, &v, 0), 0) << c.type;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->bv_val, v->bv_len), userTypeValue(c.type, c.role)) << c.type;
    ber_bvfree(v);
  }
  struct berval* v = nullptr;
  EXPECT_EQ(getUserType(nullptr, &v, 0), 89);
}

}  // namespace

namespace {

TEST(LogFiles, KindsAndClearing) {
  EXPECT_EQ(slapi_getLogFile(4), nullptr);
  ASSERT_EQ(slapi_setLogFile(4, "/var/log/audit.log"), 0);
  const char* held = slapi_getLogFile(4);
  EXPECT_STREQ(held, "/var/log/audit.log");
  ASSERT_EQ(slapi_setLogFile(4, "/other"), 0);
  EXPECT_STREQ(held, "/var/log/audit.log");  // still readable (ASan checks)
  EXPECT_STREQ(slapi_getLogFile(4), "/other");
  EXPECT_EQ(slapi_setLogFile(3, "x"), 89);
  EXPECT_EQ(slapi_setLogFile(512, "x"), 89);
  EXPECT_EQ(slapi_getLogFile(0), nullptr);
  slapi_setLogFile(4, nullptr);

  char tmpl[] = "/tmp/srvutil-log-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "some lines\n", 11), 11);
  close(fd);
  EXPECT_EQ(slapi_clear_file(tmpl), 0);
  FILE* f = fopen(tmpl, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), EOF);
  fclose(f);
  unlink(tmpl);
  EXPECT_EQ(slapi_clear_file(tmpl), 2);  // not made again
  EXPECT_EQ(access(tmpl, F_OK), -1);
  EXPECT_EQ(slapi_clear_file(nullptr), 2);
  if (geteuid() != 0) {
    EXPECT_EQ(slapi_clear_file("/etc/passwd"), 13);
  }
}

}  // namespace
