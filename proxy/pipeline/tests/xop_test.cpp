// The extended requests: their request values against pyasn1's encodings,
// and the decoding of pyasn1-built responses (normalised groups, the
// administrator types, the account status range, undecodable values).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/include/ber.h"
#include "proxy/pipeline/include/pxy_requests.h"
#include "proxy/pipeline/tests/pipeline_fixtures.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"

namespace {

using ProxyBackend::LDAPAccountStatus;
using ProxyBackend::LDAPGroupEval;
using ProxyBackend::LDAPUserType;
using ProxyBackend::XopRequest;
using pxytest::EventLog;
using pxytest::RecordingCallback;

// Each case prints one hex line: first the request values, then the
// responses the tests decode.
const char kEncodings[] = R"(
import sys
from pyasn1.codec.ber import encoder
from pyasn1.type import univ
def seq(*items):
    s = univ.Sequence()
    for i, it in enumerate(items): s.setComponentByPosition(i, it)
    return s
def strs(*xs):
    s = univ.SequenceOf(componentType=univ.OctetString())
    for i, x in enumerate(xs): s.setComponentByPosition(i, univ.OctetString(x.encode()))
    return s
o = univ.OctetString
out = [
  seq(o(b'cn=u1,o=acme'), strs('member', 'uniqueMember')),
  seq(o(b'cn=u1,o=acme')),
  seq(o(b'uid=x,ou=People,o=acme')),
  seq(univ.Integer(0), strs('cn=g1, o=Acme', 'CN=G2,O=ACME')),
  seq(univ.Integer(1), strs('cn=g1, o=Acme')),
  seq(o(b'Root_Administrator'), univ.Integer(2), strs('r1', 'r2')),
  seq(o(b'ADMIN_GROUP_MEMBER'), univ.Integer(0), strs()),
  seq(o(b'root_administrators'), univ.Integer(0), strs()),
  seq(univ.Enumerated(1)),
  seq(univ.Enumerated(7)),
  seq(univ.Enumerated(-1)),
  seq(univ.Enumerated(0)),
]
for v in out: print(encoder.encode(v).hex())
# Then our own request values, decoded as BER and written again in the
# peer's encoding: equal when they are the same values.
from pyasn1.codec.ber import decoder
for line in open(sys.argv[1]):
    try:
        value, rest = decoder.decode(bytes.fromhex(line.strip()))
        print('rest' if rest else encoder.encode(value).hex())
    except Exception:
        print('bad')
)";

// Two hex digits make one byte, so "0a01" gives 0x0a and 0x01. An odd last digit is dropped, and a
// pair such as "re" makes std::stoi throw, which fails the test.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// A null value gets its own text, so a missing value cannot pass for one of zero length.
std::string bytesOf(const berval* v) { return v ? std::string(v->bv_val, v->bv_len) : std::string("<none>"); }

// A response value as the result thread hands it over (owned by the request).
berval* value(const std::string& bytes) {
  // XopRequest releases the value with ber_bvfree, so both the struct and its bytes must come from
  // the heap; a literal or a std::string buffer would break that release. The length leaves out
  // the spare byte.
  berval* v = ber_alloc_berval();
  v->bv_val = static_cast<char*>(malloc(bytes.size() + 1));
  memcpy(v->bv_val, bytes.data(), bytes.size());
  v->bv_len = bytes.size();
  return v;
}

// The tests pick references by their position in the script's list: 0 to 2 are request values, 3
// and 4 group answers, 5 to 7 user types, 8 to 11 account states. An entry added in the middle
// shifts the later ones and changes the bounds in SetUp.
class Xop : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string python = wevtest::pythonWith("pyasn1");
    if (python.empty()) WEV_SKIP_PEER_ABSENT("python3-pyasn1");
    creator_.reset(new RecordingCallback(&log_, "creator"));
    // LDAPGroupEval duplicates this null-terminated array, so it may go out of scope when SetUp
    // ends.
    char* attrs[] = {const_cast<char*>("member"), const_cast<char*>("uniqueMember"), nullptr};
    withAttrs_.reset(new LDAPGroupEval(*creator_.get(), "cn=u1,o=acme", attrs, nullptr));
    without_.reset(new LDAPGroupEval(*creator_.get(), "cn=u1,o=acme", nullptr, nullptr));
    status_.reset(new LDAPAccountStatus(*creator_.get(), "uid=x,ou=People,o=acme", nullptr));
    std::vector<std::string> ours;
    for (XopRequest* r : {static_cast<XopRequest*>(withAttrs_.get()), static_cast<XopRequest*>(without_.get()),
                          static_cast<XopRequest*>(status_.get())})
      ours.push_back(bytesOf(r->getRequestValue()));
    auto out = wevtest::runPython(python, kEncodings, ours);
    ASSERT_TRUE(out.has_value());
    // Twelve references plus three request values make 15 lines. The check is fatal because the
    // loops below index the lines without testing the size.
    ASSERT_EQ(out->size(), 15u);
    for (size_t i = 0; i < 12; ++i) ref_.push_back(unhex((*out)[i]));
    // The peer's line "bad" becomes the single byte 0xba here, so a value it could not decode does
    // not match its reference.
    for (size_t i = 12; i < 15; ++i) reencoded_.push_back(unhex((*out)[i]));
  }
  // Members are destroyed in reverse order: the requests first, then the callback, and the log
  // last because the callback was given its address.
  EventLog log_;
  Ldap::RefPtr<RecordingCallback> creator_;
  Ldap::RefPtr<LDAPGroupEval> withAttrs_, without_;
  Ldap::RefPtr<LDAPAccountStatus> status_;
  std::vector<std::string> ref_;
  std::vector<std::string> reencoded_;  // our request values in the peer's encoding
};

// Both sides of the comparison are written by the peer's encoder, so a length of 3 sent as 84 00
// 00 00 03 comes out as 03.
TEST_F(Xop, RequestValuesAreThePeersEncodings) {
  // The client library writes long-form lengths, which BER allows: the
  // values are compared, not the length octets.
  EXPECT_EQ(reencoded_[0], ref_[0]);
  // Without attributes the list is left out of the sequence; it is not sent as an empty list.
  EXPECT_EQ(reencoded_[1], ref_[1]);
  EXPECT_EQ(reencoded_[2], ref_[2]);
  Ldap::RefPtr<LDAPUserType> type(new LDAPUserType(*creator_.get(), "cn=proxy", nullptr));
  LDAPGroupEval* withAttrs = withAttrs_.get();
  LDAPAccountStatus* status = status_.get();
  // The user type request carries an empty value; the answer's name is
  // expected before anything is sent.
  ASSERT_NE(type->getRequestValue(), nullptr);
  EXPECT_EQ(type->getRequestValue()->bv_len, 0u);
  EXPECT_STREQ(type->getResponseOid(), "1.3.6.1.4.1.32473.1.12.38");
  EXPECT_STREQ(withAttrs->getRequestOid(), "1.3.6.1.4.1.32473.1.12.50");
  EXPECT_STREQ(status->getRequestOid(), "1.3.6.1.4.1.32473.1.12.58");
  EXPECT_STREQ(type->getRequestOid(), "1.3.6.1.4.1.32473.1.12.37");
  EXPECT_STREQ(withAttrs->getTargetDn(), "cn=u1,o=acme");
  EXPECT_EQ(withAttrs->getType(), ProxyBackend::OP_EXTENDED);
  EXPECT_FALSE(withAttrs->requiresWrite());
}

TEST_F(Xop, GroupEvaluationAnswers) {
  // A null list gives an empty vector, so a missing list shows up as a failed comparison and not
  // as a crash.
  auto groups = [](LDAPGroupEval& r) {
    std::vector<std::string> out;
    for (char** g = r.getGroupList(); g && *g; ++g) out.push_back(*g);
    return out;
  };
  // Flag 0 makes the request normalise the names itself: "cn=g1, o=Acme" becomes "CN=G1,O=ACME",
  // while the second name already has that form and stays as it is.
  Ldap::RefPtr<LDAPGroupEval> normalised(new LDAPGroupEval(*creator_.get(), "cn=u1,o=acme", nullptr, nullptr));
  normalised->setResponseValue(value(ref_[3]));
  EXPECT_EQ(normalised->getNormalizedFlag(), 0);
  EXPECT_EQ(groups(*normalised.get()), (std::vector<std::string>{"CN=G1,O=ACME", "CN=G2,O=ACME"}));

  Ldap::RefPtr<LDAPGroupEval> asSent(new LDAPGroupEval(*creator_.get(), "cn=u1,o=acme", nullptr, nullptr));
  asSent->setResponseValue(value(ref_[4]));
  // With flag 1 the names are kept as sent, including the space and the mixed case.
  EXPECT_EQ(asSent->getNormalizedFlag(), 1);
  EXPECT_EQ(groups(*asSent.get()), (std::vector<std::string>{"cn=g1, o=Acme"}));

  // Not the response's form at all, or cut short: no groups, flag -100.
  for (const std::string& bad : {std::string("\x04\x03" "abc"), ref_[3].substr(0, ref_[3].size() - 3)}) {
    // The first input is an octet string where a sequence is expected; its literal is split so
    // that "abc" is not read as part of the hex escape. The second loses its last 3 bytes, so its
    // lengths run past the end.
    Ldap::RefPtr<LDAPGroupEval> r(new LDAPGroupEval(*creator_.get(), "cn=u1,o=acme", nullptr, nullptr));
    r->setResponseValue(value(bad));
    EXPECT_EQ(r->getNormalizedFlag(), LDAPGroupEval::kUndecoded);
    EXPECT_EQ(r->getGroupList(), nullptr);
    EXPECT_EQ(bytesOf(r->getResponseValue()), bad);  // kept, released with the request
  }
}

TEST_F(Xop, UserTypeAnswers) {
  // The near miss has one trailing "s" too many, which shows that the whole name is compared and
  // not a prefix.
  struct {
    const char* what;
    int ref;  // -1: no value
    const char* type;
    bool admin;
    int roles;
  } cases[] = {
      {"root administrator, mixed case", 5, "Root_Administrator", true, 2},
      {"administration group member, upper case", 6, "ADMIN_GROUP_MEMBER", true, 0},
      {"a near miss", 7, "root_administrators", false, 0},
      {"no value", -1, nullptr, false, 0},
  };
  for (const auto& c : cases) {
    Ldap::RefPtr<LDAPUserType> r(new LDAPUserType(*creator_.get(), "cn=proxy", nullptr));
    // A null value leaves a fresh request without a type or roles, and EXPECT_STREQ takes two null
    // pointers as equal.
    r->setResponseValue(c.ref < 0 ? nullptr : value(ref_[c.ref]));
    EXPECT_STREQ(r->getUserType(), c.type) << c.what;
    EXPECT_EQ(r->isAdministrator(), c.admin) << c.what;
    EXPECT_EQ(r->getRoleCount(), c.roles) << c.what;
  }
  Ldap::RefPtr<LDAPUserType> r(new LDAPUserType(*creator_.get(), "cn=proxy", nullptr));
  r->setResponseValue(value(ref_[5]));
  // This must be fatal, since the next lines index the list. The entry after the last role is the
  // null terminator.
  ASSERT_NE(r->getRoles(), nullptr);
  EXPECT_STREQ(r->getRoles()[0], "r1");
  EXPECT_STREQ(r->getRoles()[1], "r2");
  EXPECT_EQ(r->getRoles()[2], nullptr);
}

TEST_F(Xop, AccountStatusAnswers) {
  // Values from 0 to 3 are reported as sent; 7 and -1 fall outside and become 2.
  struct {
    const char* what;
    int ref;  // -1: no value, -2: undecodable
    int status;
  } cases[] = {
      {"locked", 8, 1}, {"beyond the range", 9, 2}, {"negative", 10, 2},
      {"open", 11, 0},  {"no value", -1, 2},        {"undecodable", -2, 2},
  };
  for (const auto& c : cases) {
    Ldap::RefPtr<LDAPAccountStatus> r(new LDAPAccountStatus(*creator_.get(), "uid=x,o=acme", nullptr));
    // A fresh request already reports 2, so the last two cases check that this value survives when
    // nothing could be decoded. The "open" case shows that an answer does replace it.
    EXPECT_EQ(r->getStatus(), 2) << c.what;
    if (c.ref >= 0)
      r->setResponseValue(value(ref_[c.ref]));
    else if (c.ref == -2)
      r->setResponseValue(value("\x04\x01x"));
    EXPECT_EQ(r->getStatus(), c.status) << c.what;
  }
}

}  // namespace
