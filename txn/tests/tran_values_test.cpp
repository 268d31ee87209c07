// The raw values of the start and end operations, byte for byte: against an
// independent Python encoder of the layouts and against the client
// library's transaction calls, which build and read the same values.
#include "txn/include/tran_extop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/include/ldap_controls.h"
#include "client/include/ldap_dircontrols.h"
#include "client/include/ldap_exop.h"
#include "platform/host/include/host_connection.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"

namespace {

std::string bytesOf(const struct berval* v) { return v ? std::string(v->bv_val, v->bv_len) : std::string(); }

struct Parsed {
  int rc;
  int commit;
  std::string id;
};
Parsed parse(const std::string& value) {
  struct berval bv;
  bv.bv_len = static_cast<ber_len_t>(value.size());
  bv.bv_val = const_cast<char*>(value.data());
  Parsed p{};
  char* id = nullptr;
  p.rc = parseRequestValue(&bv, &p.commit, &id);
  if (id) p.id = id;
  free(id);
  return p;
}

std::string resultValue(const char* id) {
  struct berval* v = nullptr;
  EXPECT_EQ(createResultValue(id, &v), 0);
  std::string out = bytesOf(v);
  ber_bvfree(v);
  return out;
}

// The layouts, written independently: start response and end response are
// the identifier's bytes; the end request is a flag byte, then the bytes.
const char* kLayouts = R"(
import sys
for line in open(sys.argv[1]):
    ident = bytes.fromhex(line.strip())
    start_response = ident
    commit_request = bytes([1]) + ident
    rollback_request = bytes([0]) + ident
    print(start_response.hex(), commit_request.hex(), rollback_request.hex())
)";

const std::vector<std::string> kIds = {"1766800000192.0.2.7389", "1766800000::1636", "17668000002001:db8::1:2a50000",
                                       "x", "caf\xc3\xa9-\x7f"};

TEST(TranValues, TransactionIdIsTimeAddressAndPort) {
  Connection c;
  c.c_client_ip = strdup("192.0.2.7");
  c.c_client_port = 389;
  long before = static_cast<long>(time(nullptr));
  char* id = get_tranid(&c);
  long after = static_cast<long>(time(nullptr));
  ASSERT_NE(id, nullptr);
  std::string text(id);
  free(id);
  ASSERT_GT(text.size(), std::string("192.0.2.7389").size());
  EXPECT_EQ(text.substr(text.size() - 12), "192.0.2.7389");
  long stamp = std::strtol(text.substr(0, text.size() - 12).c_str(), nullptr, 10);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Without an address the time and the port stand together.
  free(c.c_client_ip);
  c.c_client_ip = nullptr;
  c.c_client_port = -1;
  id = get_tranid(&c);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(id).substr(std::string(id).size() - 2), "-1");
  free(id);
  EXPECT_EQ(get_tranid(nullptr), nullptr);
}

TEST(TranValues, MatchAnIndependentEncoder) {
  std::string python = wevtest::pythonWith("sys");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3");
  auto out = wevtest::runPython(python, kLayouts, kIds);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), kIds.size());
  for (size_t i = 0; i < kIds.size(); ++i) {
    const std::string& id = kIds[i];
    std::string ours = wevtest::hexOf(resultValue(id.c_str()));
    struct berval* commit = createEndTransIDReqVal(id.c_str(), 1);
    struct berval* rollback = createEndTransIDReqVal(id.c_str(), 0);
    EXPECT_EQ((*out)[i], ours + " " + wevtest::hexOf(bytesOf(commit)) + " " + wevtest::hexOf(bytesOf(rollback)))
        << id;
    ber_bvfree(commit);
    ber_bvfree(rollback);
  }
}

TEST(TranValues, ClientRequestsDecodeToTheirFlagAndIdentifier) {
  for (const std::string& id : kIds) {
    struct berval* commit = ldap_create_commit_transaction_request(id.c_str());
    struct berval* abort = ldap_create_abort_transaction_request(id.c_str());
    Parsed c = parse(bytesOf(commit)), a = parse(bytesOf(abort));
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.commit, 1);
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.commit, 0);
    EXPECT_EQ(a.id, id);
    ber_bvfree(commit);
    ber_bvfree(abort);
    // The client reads the start response back as the identifier, and the
    // transaction control carries the same bytes.
    struct berval* start = nullptr;
    ASSERT_EQ(createResultValue(id.c_str(), &start), 0);
    EXPECT_EQ(start->bv_len, id.size());
    char* back = ldap_get_tran_id(start);
    EXPECT_EQ(std::string(back), id);
    free(back);
    LDAPControl* ctrl = ldap_create_transaction_control(id.c_str());
    EXPECT_EQ(bytesOf(&ctrl->ldctl_value), bytesOf(start));
    ldap_control_free(ctrl);
    ber_bvfree(start);
  }
}

TEST(TranValues, EndRequestEdgeCases) {
  struct Case {
    std::string value;
    int rc, commit;
    std::string id;
  } cases[] = {
      {std::string("\x01" "abc", 4), 0, 1, "abc"},
      {std::string("\x00" "abc", 4), 0, 0, "abc"},
      {std::string("\x07" "abc", 4), 0, 1, "abc"},  // any non-zero flag commits
      {std::string("\x01", 1), 0, 1, ""},
      {std::string(), 2, 0, ""},  // no flag byte: a protocol error, nothing read
  };
  for (const Case& k : cases) {
    Parsed p = parse(k.value);
    EXPECT_EQ(p.rc, k.rc) << wevtest::hexOf(k.value);
    EXPECT_EQ(p.commit, k.commit) << wevtest::hexOf(k.value);
    EXPECT_EQ(p.id, k.id) << wevtest::hexOf(k.value);
  }
  int commit = 5;
  char* id = reinterpret_cast<char*>(1);
  EXPECT_EQ(parseRequestValue(nullptr, &commit, &id), 2);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(resultValue(""), "");
}

}  // namespace
