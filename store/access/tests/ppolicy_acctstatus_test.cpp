// The account-status extended operation through its plug-in entry points,
// its reply read back by pyasn1.
#include <gtest/gtest.h>

#include "platform/host/include/plugapi.h"
#include "tests/support/python_peer.h"
#include "store/access/tests/ppolicy_env.h"

namespace {

// Decodes each reply as SEQUENCE { status ENUMERATED } with nothing after
// it and prints the status, or "bad".
const char kDecoder[] = R"(
import sys
from pyasn1.codec.ber import decoder
from pyasn1.type import univ, namedtype
class Reply(univ.Sequence):
    componentType = namedtype.NamedTypes(namedtype.NamedType('status', univ.Enumerated()))
for line in open(sys.argv[1]):
    try:
        value, rest = decoder.decode(bytes.fromhex(line.strip()), asn1Spec=Reply())
        print('bad' if rest else int(value['status']))
    except Exception:
        print('bad')
)";

// A BER octet string or sequence of short length.
std::string tlv(char tag, const std::string& body) { return std::string(1, tag) + char(body.size()) + body; }

class AccountStatus : public pptest::PolicyEnv {
 protected:
  AccountStatus() {
    addUser(2, "u1");
    // The store serves cn=localhost for the operation's back-end choice.
    charray_add(&be_.be()->be_suffix, strdup("CN=LOCALHOST"));
    be_.be()->be_next = g_backends;
    g_backends = be_.be();
  }
  ~AccountStatus() override {
    g_backends = be_.be()->be_next;
    charray_free(be_.be()->be_suffix);
    be_.be()->be_suffix = nullptr;
  }

  struct Reply {
    int rc;
    std::string oid, value;
  };
  Reply ask(const std::string& value, int flags = 0xC, const char* oid = ACCT_STATUS_REQUEST_OID) {
    Operation* op = requester("CN=ADMIN", flags);
    op->o_tag = OP_TAG_EXTENDED;
    Connection c;
    c.hdbc_entry = conn(0);  // an update of the client in progress stays its own
    berval bv{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, &bv);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c);
    slapi_pblock_set(pb, SLAPI_OPERATION, op);
    Reply r{acctStatusFN(pb), "", ""};
    char* roid = nullptr;
    berval* rval = nullptr;
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &roid);
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &rval);
    if (roid) r.oid = roid;
    if (rval) r.value.assign(rval->bv_val, rval->bv_len);
    free(roid);
    ber_bvfree(rval);
    slapi_pblock_destroy(pb);
    for (int i = 0; i < ri()->nconnections; ++i) EXPECT_EQ(conn(i)->in_use, 0) << i;  // all went back
    EXPECT_EQ(c.hdbc_entry, conn(0));
    return r;
  }
  static std::string request(const std::string& dn) { return tlv(0x30, tlv(0x04, dn)); }
};

TEST_F(AccountStatus, StatusOfAccountsDecodedIndependently) {
  struct Case {
    const char* what;
    std::function<void(pwdpolicy_info&)> settings;
    std::function<void()> state;
    int status;
  } cases[] = {
      {"policy off", [](pwdpolicy_info& p) { p.pwdPolicy = 0; }, [&] { putFlag(PWD_IDX_ADMINLOCK, 2); }, 0},
      {"administrative lock, lockout on", [](pwdpolicy_info& p) { p.pwdLockout = 1; }, [] {}, 1},
      {"administrative lock, lockout off", [](pwdpolicy_info&) {}, [] {}, 0},
      {"failure lock in force", [](pwdpolicy_info& p) {
         p.pwdLockout = 1;
         p.pwdLockoutDuration = 60;
       },
       [&] {
         ASSERT_TRUE(db_.psql("DELETE FROM ldaps.pwdacctlocked"));
         putTime(PWD_IDX_ACCOUNTLOCKEDTIME, 2, 30);
       },
       1},
      {"failure lock run out", [](pwdpolicy_info& p) {
         p.pwdLockout = 1;
         p.pwdLockoutDuration = 20;
       },
       [] {}, 0},
      {"no changed time under a maximum age", [](pwdpolicy_info& p) { p.pwdMaxAge = 10; }, [] {}, 0},
      {"expired", [](pwdpolicy_info& p) {
         p.pwdLockout = 1;
         p.pwdLockoutDuration = 20;
         p.pwdMaxAge = 10;
       },
       [&] { putTime(PWD_IDX_CHANGEDTIME, 2, 100); }, 2},
  };
  std::vector<std::string> replies, want;
  for (const Case& c : cases) {
    policy(c.settings);
    c.state();
    Reply r = ask(request("cn=u1, o=test"));
    EXPECT_EQ(r.rc, 0) << c.what;
    EXPECT_EQ(r.oid, ACCT_STATUS_RESPONSE_OID) << c.what;
    replies.push_back(r.value);
    want.push_back(std::to_string(c.status));
  }
  const std::string python = wevtest::pythonWith("pyasn1");
  ASSERT_FALSE(python.empty());
  auto decoded = wevtest::runPython(python, kDecoder, replies);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, want);
}

TEST_F(AccountStatus, Refusals) {
  struct {
    const char* what;
    std::string value;
    int flags;
    const char* oid;
    int rc;
  } cases[] = {
      {"an ordinary user", request("cn=u1,o=test"), 0x1, ACCT_STATUS_REQUEST_OID, 50},
      {"no authority flags", request("cn=u1,o=test"), 0, ACCT_STATUS_REQUEST_OID, 50},
      {"the response OID", request("cn=u1,o=test"), 0xC, ACCT_STATUS_RESPONSE_OID, 1},
      {"not a sequence", tlv(0x04, "cn=u1,o=test"), 0xC, ACCT_STATUS_REQUEST_OID, 2},
      {"a sequence of an integer", tlv(0x30, tlv(0x02, "\x01")), 0xC, ACCT_STATUS_REQUEST_OID, 2},
      {"no entry", request("cn=nobody,o=test"), 0xC, ACCT_STATUS_REQUEST_OID, 32},
      {"not a DN", request("no dn"), 0xC, ACCT_STATUS_REQUEST_OID, 34},
  };
  for (const auto& c : cases) {
    Reply r = ask(c.value, c.flags, c.oid);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_TRUE(r.value.empty()) << c.what;
  }
}

TEST(AccountStatusPlugin, StartFunctionRegistersTheOperation) {
  slapi_pblock* pb = slapi_pblock_new();
  ASSERT_EQ(initAccountStatus(pb), 0);
  char** oids = nullptr;
  void* fn = nullptr;
  ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids), 0);
  ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_EXT_OP_FN, &fn), 0);
  ASSERT_NE(oids, nullptr);
  EXPECT_STREQ(oids[0], ACCT_STATUS_REQUEST_OID);
  EXPECT_EQ(oids[1], nullptr);
  EXPECT_EQ(fn, reinterpret_cast<void*>(acctStatusFN));
  EXPECT_EQ(acctStatusFN(nullptr), 89);
  free(oids[0]);
  free(oids);
  slapi_pblock_destroy(pb);
}

}  // namespace
