// The DIGEST-MD5 mechanism as the host runs it: libsasldigest and
// libsasldefault loaded by newPlugin on the test back end, their slot-401
// functions called in turn for each bind, as the front end does, until
// one handles it. A client's side is computed with the same digest
// functions the server uses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <regex>
#include <string>
#include <vector>

#include "client/include/digest.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/tests/testbe.h"
#include "plugins/digest/digest_codec.h"
#include "client/sasl/digestmd5_cmn.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "platform/host/include/host_operation.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/test_util.h"

namespace {

struct SaslSent {
  int rc = -1;
  std::string text, creds;
  int calls = 0;
};
SaslSent g_sasl;

int captureSasl(Connection*, Operation*, int rc, const char* text, struct berval* creds) {
  ++g_sasl.calls;
  g_sasl.rc = rc;
  g_sasl.text = text ? text : "";
  g_sasl.creds = creds ? std::string(creds->bv_val, creds->bv_len) : "";
  return 0;
}

std::string hostName() {
  char n[256] = {};
  gethostname(n, sizeof n - 1);
  return n;
}

int addEntry(const std::string& dn, const std::string& uid, const std::vector<std::string>& pws) {
  TestMods m;
  m.add(LDAP_MOD_ADD, "objectclass", {"top", "person", "uidObject"});
  size_t eq = dn.find('='), comma = dn.find(',');
  m.add(LDAP_MOD_ADD, dn.substr(0, eq), {dn.substr(eq + 1, comma - eq - 1)});
  m.add(LDAP_MOD_ADD, "sn", {"x"});
  if (!uid.empty()) m.add(LDAP_MOD_ADD, "uid", {uid});
  if (!pws.empty()) m.add(LDAP_MOD_ADD, "userpassword", pws);
  TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
  return r.rc();
}

std::string stored(int code, const std::string& clear) {
  char* out = nullptr;
  if (format_password(code, "ab", getDirKeyDataGlobal(), clear.data(), int(clear.size()), &out) <= 0) return "";
  std::string s(out);
  free(out);
  return s;
}

std::string norm(const std::string& dn) {
  char* n = slapi_dn_normalize_v3(dn.c_str());
  std::string s = n ? n : "";
  free(n);
  return s;
}

// What one bind left: the pre-bind's answer, the result sent and the slots
// of the outcome (which the caller owns, as the host does).
struct Outcome {
  int handled = -1;
  int sent = OP_RESULT_UNSET;
  std::string creds;
  std::map<int, std::string> slots;
  int success = -1;
  bool has(int slot) const { return slots.count(slot) != 0; }
  std::string at(int slot) const { return has(slot) ? slots.at(slot) : "<none>"; }
};

// A client's response to a challenge.
struct Reply {
  Reply(std::string u, std::string p) : user(std::move(u)), password(std::move(p)) {}
  std::string user, password, authzid;
  bool withAuthzid = false;
  std::string charset = "utf-8";
  std::string realm;      // empty: the challenge's
  std::string nonce;      // empty: the challenge's
  std::string uri;        // empty: ldap/<host name>
  bool upperHex = false;
  bool rawPassword = false;  // hashes the password's UTF-8 bytes
  std::string extra;      // text appended to the directives
};

class DigestBind : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TISDIR", WEV_TEST_TISDIR, 1);
    ksf_ = kit_.home() + "/dir.ksf";
    ASSERT_EQ(restoreKeyStashFile(ksf_.c_str(), "digest-test-seed", "saltsaltsalt"), 0);
    ASSERT_EQ(setDirKeyDataGlobal(ksf_.c_str()), 0);
    t_ = testbe_attach(WEV_TESTBE_PATH, {"o=acme", "o=other"});
    ASSERT_NE(t_.be, nullptr);
    ASSERT_EQ(addEntry("o=acme", "", {}), 0);
    ASSERT_EQ(addEntry("o=other", "", {}), 0);
    char realm[] = "acme.test", attr[] = "uid", admin[] = "admin";
    char* args[] = {realm, attr, admin, nullptr};
    Slapi_Plugin* d = newPlugin(SLAPI_PLUGIN_PREOPERATION, WEV_SASLDIGEST_PATH, "DigestInit", 3, args);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(insertPlugin(t_.be, d), 0);
    Slapi_Plugin* c = newPlugin(SLAPI_PLUGIN_PREOPERATION, WEV_SASLDEFAULT_PATH, "DSPInit", 0, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(insertPlugin(t_.be, c), 0);
    void** fns = nullptr;
    ASSERT_EQ(getAllPluginFuncs(t_.be, SLAPI_PLUGIN_PRE_BIND_FN, &fns), 0);
    for (void** f = fns; f && *f; ++f) fns_.push_back(reinterpret_cast<int (*)(slapi_pblock*)>(*f));
    free(fns);
    ASSERT_EQ(fns_.size(), 2u);
    conn_ = new Connection;
    cref_.reset(conn_);
    slapi_set_internal_senders(conn_);
    conn_->c_send_sasl_result = captureSasl;
    t_.be->be_root_dn = strdup("cn=Admin,o=acme");
    t_.be->be_root_pw = strdup("rootsecret");
  }
  void TearDown() override {
    free(conn_->c_sasl_bind_state);
    conn_->c_sasl_bind_state = nullptr;
    free(t_.be->be_root_dn);
    free(t_.be->be_root_pw);
    t_.be->be_root_dn = t_.be->be_root_pw = nullptr;
    delete_proxy_group_by_type(1);
    destroy_admin_group_members();
    testbe_detach(t_);
  }

  Outcome bind(const char* mech, const std::string* cred, const std::string& dn = "") {
    g_sasl = SaslSent{};
    Operation op;
    slapi_pblock* pb = slapi_pblock_new();
    op.o_pb = pb;
    std::string dnCopy = dn;
    struct berval bv = {cred ? ber_len_t(cred->size()) : 0, cred ? const_cast<char*>(cred->data()) : nullptr};
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn_);
    slapi_pblock_set(pb, SLAPI_CONN_SASL, conn_);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, &dnCopy[0]);
    slapi_pblock_set(pb, SLAPI_BIND_CREDENTIALS, cred ? &bv : nullptr);
    slapi_pblock_set(pb, SLAPI_BIND_SASLMECHANISM, const_cast<char*>(mech));
    slapi_pblock_set(pb, SLAPI_BACKEND, t_.be);
    slapi_pblock_set(pb, SLAPI_BACKEND_LIST, g_backends);
    Outcome o;
    o.handled = 0;
    for (auto fn : fns_)
      if ((o.handled = fn(pb)) == 1) break;
    o.sent = g_sasl.calls ? g_sasl.rc : op.o_result;
    o.creds = g_sasl.creds;
    for (int slot : {SLAPI_CONN_DN, SLAPI_CONN_DN_ORIG, SLAPI_CONN_AUTHTYPE, SLAPI_SASL_USER, SLAPI_SASL_AUTHN_DN,
                     SLAPI_SASL_AUTHZID}) {
      char* v = nullptr;
      if (slapi_pblock_get(pb, slot, &v) == 0 && v) {
        o.slots[slot] = v;
        free(v);
      }
    }
    slapi_pblock_get_int(pb, SLAPI_BROADCAST_BE, &o.success);
    slapi_pblock_destroy(pb);
    return o;
  }
  Outcome digest(const std::string* cred) { return bind("DIGEST-MD5", cred); }

  std::string state() const {
    return conn_->c_sasl_bind_state ? static_cast<char*>(conn_->c_sasl_bind_state) : "<none>";
  }

  // The challenge's directives (as the client library would read them).
  static std::map<std::string, std::string> directives(const std::string& chal) {
    DigestResponse* rec = nullptr;
    struct berval bv = {ber_len_t(chal.size()), const_cast<char*>(chal.data())};
    std::map<std::string, std::string> out;
    if (parseChallenge(&bv, &rec) != 0) return out;
    if (rec->realm) out["realm"] = rec->realm;
    if (rec->nonce) out["nonce"] = rec->nonce;
    if (rec->qop) out["qop"] = rec->qop;
    if (rec->charset) out["charset"] = rec->charset;
    if (rec->algorithm) out["algorithm"] = rec->algorithm;
    FreeDigestResponse(rec);
    return out;
  }

  // The response text and the rspauth value the server must answer with.
  static std::string respond(const std::string& chal, const Reply& r, std::string* rspauth = nullptr) {
    auto d = directives(chal);
    std::string realm = r.realm.empty() ? d["realm"] : r.realm;
    std::string nonce = r.nonce.empty() ? d["nonce"] : r.nonce;
    std::string uri = r.uri.empty() ? "ldap/" + hostName() : r.uri;
    const std::string cnonce = "OA6MHXh6VqTrRk", nc = "00000001";
    // The client hashes ISO-8859-1 where the text allows: the user name and
    // realm when it names charset utf-8, the password always (RFC 2831).
    const bool utf8 = strcasecmp(r.charset.c_str(), "utf-8") == 0;
    auto latin = [&](const std::string& s) {
      std::string out;
      for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if (c < 0x80) out.push_back(char(c));
        else if ((c == 0xc2 || c == 0xc3) && i + 1 < s.size()) out.push_back(char(((c & 0x03) << 6) | (s[++i] & 0x3f)));
        else return s;
      }
      return out;
    };
    std::string user8859 = utf8 ? latin(r.user) : r.user, realm8859 = utf8 ? latin(realm) : realm;
    std::string pw = r.rawPassword ? r.password : latin(r.password);
    struct berval pwv = {ber_len_t(pw.size()), pw.data()};
    char response[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN], rsp[DIGEST_HEX_LEN];
    calc_digest_response_value(user8859.c_str(), realm8859.c_str(), &pwv, d["nonce"].c_str(), cnonce.c_str(),
                               r.withAuthzid ? r.authzid.c_str() : nullptr, nc.c_str(), "auth", uri.c_str(),
                               response, ha1);
    calc_digest_rspauth_value(ha1, uri.c_str(), d["nonce"].c_str(), cnonce.c_str(), rsp);
    if (rspauth) *rspauth = rsp;
    std::string hex = response;
    if (r.upperHex)
      for (char& ch : hex) ch = char(toupper(ch));
    auto quote = [](const std::string& s) {
      std::string q = "\"";
      for (char ch : s) {
        if (ch == '"' || ch == '\\') q.push_back('\\');
        q.push_back(ch);
      }
      return q + "\"";
    };
    std::string text = "username=" + quote(r.user) + ",realm=" + quote(realm) + ",nonce=" + quote(nonce) +
                       ",cnonce=" + quote(cnonce) + ",nc=" + nc + ",qop=auth,digest-uri=" + quote(uri) +
                       ",response=" + hex;
    if (!r.charset.empty() && r.charset != "none") text += ",charset=" + r.charset;
    if (r.withAuthzid) text += ",authzid=" + quote(r.authzid);
    return text + r.extra;
  }

  wevtest::CryptoKitHome kit_;
  std::string ksf_;
  TestBackend t_;
  std::vector<int (*)(slapi_pblock*)> fns_;
  Connection* conn_ = nullptr;
  Ldap::RefPtr<Connection> cref_;
};

// Per connection, the states of both mechanisms through the host's list of
// pre-bind functions: challenge, response, completion, and what a request
// that does not fit the state gets.
TEST_F(DigestBind, StatesOfBothMechanismsThroughTheHost) {
  ASSERT_EQ(addEntry("uid=ann,o=acme", "ann", {"annsecret"}), 0);
  // Neither mechanism: untouched.
  conn_->c_sasl_bind_state = strdup("<kept>");
  EXPECT_EQ(bind("digest-md5", nullptr).handled, 0);
  EXPECT_EQ(bind(nullptr, nullptr).handled, 0);
  EXPECT_EQ(state(), "<kept>");

  // A foreign text (CRAM-MD5's challenge) is replaced by a challenge.
  Outcome o = digest(nullptr);
  EXPECT_EQ(o.handled, 1);
  EXPECT_EQ(o.sent, 14);
  EXPECT_EQ(g_sasl.text, "sasl bind");
  EXPECT_EQ(state(), "DIGEST-MD5 1 " + o.creds);
  auto d = directives(o.creds);
  EXPECT_EQ(d["realm"], "acme.test");
  EXPECT_TRUE(std::regex_match(d["nonce"], std::regex("[0-9a-f]{32}"))) << d["nonce"];
  EXPECT_EQ(o.creds, "realm=\"acme.test\",nonce=\"" + d["nonce"] + "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess");

  // An empty request while a challenge is pending: a new nonce, and the
  // earlier challenge's answer no longer fits (2, state cleared).
  std::string first = o.creds;
  Outcome again = digest(nullptr);
  EXPECT_EQ(again.sent, 14);
  EXPECT_NE(directives(again.creds)["nonce"], d["nonce"]);
  std::string stale = respond(first, {"ann", "annsecret"});
  EXPECT_EQ(digest(&stale).sent, 2);
  EXPECT_EQ(state(), "<none>");

  // A well-formed response outside an exchange gets a fresh challenge; a
  // malformed one its parser's code, the state left as it was.
  o = digest(&stale);
  EXPECT_EQ(o.sent, 14);
  EXPECT_EQ(state(), "DIGEST-MD5 1 " + o.creds);
  free(conn_->c_sasl_bind_state);
  conn_->c_sasl_bind_state = strdup("<cram>");
  std::string bad = "username=ann,realm";
  EXPECT_EQ(digest(&bad).sent, 2);
  EXPECT_EQ(state(), "<cram>");

  // The whole exchange: 14 with the challenge, 14 with rspauth, then 0.
  o = digest(nullptr);
  std::string rspauth;
  std::string resp = respond(o.creds, {"ann", "annsecret"}, &rspauth);
  Outcome verified = digest(&resp);
  EXPECT_EQ(verified.sent, 14);
  EXPECT_EQ(verified.creds, "rspauth=" + rspauth);
  EXPECT_EQ(verified.success, 1);
  EXPECT_EQ(state(), "DIGEST-MD5 2 ann " + norm("uid=ann,o=acme"));
  std::string anything = "ignored";
  Outcome done = digest(&anything);
  EXPECT_EQ(done.sent, 0);
  EXPECT_EQ(done.success, 1);
  EXPECT_EQ(done.at(SLAPI_CONN_DN), norm("uid=ann,o=acme"));
  EXPECT_EQ(done.at(SLAPI_CONN_DN_ORIG), norm("uid=ann,o=acme"));
  EXPECT_EQ(done.at(SLAPI_CONN_AUTHTYPE), "SASL DIGEST-MD5");
  EXPECT_EQ(done.at(SLAPI_SASL_USER), "ann");
  EXPECT_FALSE(done.has(SLAPI_SASL_AUTHZID));
  EXPECT_EQ(state(), "<none>");
  // The next DIGEST-MD5 bind starts over.
  EXPECT_EQ(digest(nullptr).sent, 14);

  // CRAM-MD5 on a DIGEST-MD5 state takes the text for its challenge: 48,
  // and the connection is clean; then CRAM-MD5 starts its own.
  EXPECT_EQ(bind("CRAM-MD5", &anything, "uid=ann,o=acme").sent, 48);
  EXPECT_EQ(state(), "<none>");
  EXPECT_EQ(bind("CRAM-MD5", nullptr, "uid=ann,o=acme").sent, 14);
  EXPECT_EQ(state().front(), '<');
  // ... and DIGEST-MD5 on CRAM-MD5's pending challenge answers with its own.
  EXPECT_EQ(digest(nullptr).sent, 14);
  EXPECT_EQ(state().rfind("DIGEST-MD5 1 ", 0), 0u);
}

// Who a response names and whether it verifies, one exchange per case.
TEST_F(DigestBind, IdentitiesSecretsAndAuthorisation) {
  const std::string latin = "fa\xc3\xa7" "ade";  // UTF-8 of a Latin-1 password
  ASSERT_EQ(addEntry("uid=ann,o=acme", "ann", {"annsecret", "second"}), 0);
  ASSERT_EQ(addEntry("uid=bob,o=acme", "bob", {"bobsecret"}), 0);
  ASSERT_EQ(addEntry("cn=proxy,o=acme", "proxy", {"proxysecret"}), 0);
  ASSERT_EQ(addEntry("cn=star,o=acme", "a*b(c)\\d", {"starsecret"}), 0);
  ASSERT_EQ(addEntry("cn=starlike,o=acme", "axb(c)\\d", {"other"}), 0);
  ASSERT_EQ(addEntry("cn=blank name,o=acme", "x y\\z", {"blanksecret"}), 0);
  ASSERT_EQ(addEntry("cn=twice,o=acme", "twice", {"twicesecret"}), 0);
  ASSERT_EQ(addEntry("cn=twice,o=other", "twice", {"twicesecret"}), 0);
  ASSERT_EQ(addEntry("cn=sha,o=acme", "sha", {stored(PWD_FORMAT_SHA, "shasecret")}), 0);
  std::string aes = stored(PWD_FORMAT_AES256, "aessecret");
  ASSERT_EQ(aes.rfind("{AES256}", 0), 0u) << aes;
  ASSERT_EQ(addEntry("cn=aes,o=acme", "aes", {aes}), 0);
  ASSERT_EQ(addEntry("cn=latin,o=acme", "latin", {latin}), 0);
  ASSERT_EQ(addEntry("cn=nopw,o=acme", "nopw", {}), 0);
  ASSERT_EQ(add_proxy_group_member("cn=proxy,o=acme", 1), 0);
  // A member of the administrative group with a DIGEST-MD5 user name.
  ASSERT_EQ(add_admin_group_member("cn=Keeper,o=acme", "keepersecret", nullptr, "keeper", "cn=Admin,o=acme", 0, 0),
            0);
  ASSERT_EQ(add_admin_group_member("cn=nopw,o=acme", "", nullptr, "emptykeeper", "cn=Admin,o=acme", 0, 0), 0);

  const std::string annDn = norm("uid=ann,o=acme"), bobDn = norm("uid=bob,o=acme");
  auto withAuthz = [](Reply r, const std::string& a) {
    r.authzid = a;
    r.withAuthzid = true;
    return r;
  };
  struct Case {
    const char* what;
    Reply reply;
    int rc;             // of the verifying request
    std::string dn;     // identity of the completed bind
    std::string authn;  // slot -100 when an authzid was given
  } cases[] = {
      {"user", {"ann", "annsecret"}, 0, annDn, ""},
      {"second value", {"ann", "second"}, 0, annDn, ""},
      {"wrong password", {"ann", "nope"}, 49, "", ""},
      {"upper-case hex", [] { Reply r{"ann", "annsecret"}; r.upperHex = true; return r; }(), 49, "", ""},
      {"unknown user", {"nobody", "x"}, 49, "", ""},
      {"name in two suffixes", {"twice", "twicesecret"}, 49, "", ""},
      {"entry without password", {"nopw", ""}, 49, "", ""},
      {"filter characters literal", {"a*b(c)\\d", "starsecret"}, 0, norm("cn=star,o=acme"), ""},
      {"blank and backslash", {"x y\\z", "blanksecret"}, 0, norm("cn=blank name,o=acme"), ""},
      {"one-way hash", {"sha", "shasecret"}, 49, "", ""},
      {"reversible form", {"aes", "aessecret"}, 0, norm("cn=aes,o=acme"), ""},
      {"Latin-1 password, utf-8", {"latin", latin}, 0, norm("cn=latin,o=acme"), ""},
      {"Latin-1 password, UTF-8 in capitals", [&] { Reply r{"latin", latin}; r.charset = "UTF-8"; return r; }(), 0,
       norm("cn=latin,o=acme"), ""},
      {"Latin-1 password, no charset", [&] { Reply r{"latin", latin}; r.charset = "none"; return r; }(), 0,
       norm("cn=latin,o=acme"), ""},
      {"Latin-1 password hashed as UTF-8", [&] { Reply r{"latin", latin}; r.rawPassword = true; return r; }(), 0,
       norm("cn=latin,o=acme"), ""},
      {"Latin-1 password hashed as UTF-8, no charset",
       [&] { Reply r{"latin", latin}; r.charset = "none"; r.rawPassword = true; return r; }(), 0,
       norm("cn=latin,o=acme"), ""},
      {"realm differs", [] { Reply r{"ann", "annsecret"}; r.realm = "elsewhere"; return r; }(), 2, "", ""},
      {"digest-uri of another host", [] { Reply r{"ann", "annsecret"}; r.uri = "ldap/elsewhere"; return r; }(), 2, "",
       ""},
      {"administrator", {"admin", "rootsecret"}, 0, "cn=Admin,o=acme", ""},
      {"administrator name in other case", {"Admin", "rootsecret"}, 49, "", ""},
      {"administrative group member", {"keeper", "keepersecret"}, 0, norm("cn=Keeper,o=acme"), ""},
      {"group member as a user", withAuthz({"keeper", "keepersecret"}, "u:bob"), 0, bobDn, norm("cn=Keeper,o=acme")},
      // A member without password is no administrator: looked up as a user.
      {"group member without password", {"emptykeeper", ""}, 49, "", ""},
      {"u: without proxy right", withAuthz({"ann", "annsecret"}, "u:bob"), 49, "", ""},
      {"dn: own entry", withAuthz({"ann", "annsecret"}, "dn:UID=Ann, O=Acme"), 0, annDn, annDn},
      {"u: with proxy right", withAuthz({"proxy", "proxysecret"}, "u:bob"), 0, bobDn, norm("cn=proxy,o=acme")},
      {"dn: with proxy right", withAuthz({"proxy", "proxysecret"}, "dn:uid=bob,o=acme"), 0, bobDn,
       norm("cn=proxy,o=acme")},
      {"proxy as the administrator", withAuthz({"proxy", "proxysecret"}, "dn:cn=admin,o=acme"), 49, "", ""},
      {"administrator as a user", withAuthz({"admin", "rootsecret"}, "u:ann"), 0, annDn, "cn=Admin,o=acme"},
      {"administrator as itself", withAuthz({"admin", "rootsecret"}, "dn:cn=admin,o=acme"), 0,
       norm("cn=admin,o=acme"), "cn=Admin,o=acme"},
      {"u: unknown user", withAuthz({"proxy", "proxysecret"}, "u:nobody"), 49, "", ""},
      {"authzid not a DN", withAuthz({"ann", "annsecret"}, "dn:no dn"), 2, "", ""},
      {"empty u:", withAuthz({"ann", "annsecret"}, "u:"), 2, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome chal = digest(nullptr);
    ASSERT_EQ(chal.sent, 14);
    std::string rspauth;
    std::string resp = respond(chal.creds, c.reply, &rspauth);
    Outcome v = digest(&resp);
    EXPECT_EQ(v.handled, 1);
    EXPECT_EQ(v.sent, c.rc == 0 ? 14 : c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(state(), "<none>");
      // A failed attempt after the response was read names the user only.
      if (c.rc != 2 || v.has(SLAPI_SASL_USER)) {
        EXPECT_EQ(v.success, 0);
        EXPECT_EQ(v.at(SLAPI_SASL_USER), c.reply.user);
        EXPECT_FALSE(v.has(SLAPI_CONN_DN));
        if (c.reply.withAuthzid) {
          EXPECT_EQ(v.at(SLAPI_SASL_AUTHZID), c.reply.authzid);
        }
      }
      continue;
    }
    EXPECT_EQ(v.creds, "rspauth=" + rspauth);
    Outcome done = digest(nullptr);
    EXPECT_EQ(done.sent, 0);
    EXPECT_EQ(done.success, 1);
    EXPECT_EQ(done.at(SLAPI_CONN_DN), c.dn);
    EXPECT_EQ(done.at(SLAPI_SASL_USER), c.reply.user);
    if (c.reply.withAuthzid) {
      EXPECT_EQ(done.at(SLAPI_SASL_AUTHZID), c.reply.authzid);
      EXPECT_EQ(done.at(SLAPI_SASL_AUTHN_DN), c.authn);
    } else {
      EXPECT_FALSE(done.has(SLAPI_SASL_AUTHN_DN));
    }
  }

  // An administrator record without password is no administrator: the
  // name is looked up as a user's (none here).
  free(t_.be->be_root_pw);
  t_.be->be_root_pw = nullptr;
  Outcome chal = digest(nullptr);
  std::string resp = respond(chal.creds, {"admin", ""});
  EXPECT_EQ(digest(&resp).sent, 49);
}

// A configuration line with fewer than three arguments is refused; empty
// arguments (what the reader hands for settings it did not find) take the
// defaults: the host's name as realm, "uid" as the user attribute, no
// administrator name.
TEST(DigestInitArgs, FewerThanThreeRefusedEmptyOnesDefaulted) {
  char one[] = "r", two[] = "uid";
  char* few[] = {one, two, nullptr};
  EXPECT_EQ(newPlugin(SLAPI_PLUGIN_PREOPERATION, WEV_SASLDIGEST_PATH, "DigestInit", 2, few), nullptr);

  TestBackend t = testbe_attach(WEV_TESTBE_PATH, {"o=acme"});
  ASSERT_NE(t.be, nullptr);
  char e1[] = "", e2[] = "", e3[] = "";
  char* empty[] = {e1, e2, e3, nullptr};
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_PREOPERATION, WEV_SASLDIGEST_PATH, "DigestInit", 3, empty);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(insertPlugin(t.be, p), 0);
  void** fns = nullptr;
  ASSERT_EQ(getAllPluginFuncs(t.be, SLAPI_PLUGIN_PRE_BIND_FN, &fns), 0);
  auto bindFn = reinterpret_cast<int (*)(slapi_pblock*)>(fns[0]);
  free(fns);
  Connection* conn = new Connection;
  Ldap::RefPtr<Connection> ref(conn);
  slapi_set_internal_senders(conn);
  conn->c_send_sasl_result = captureSasl;
  Operation op;
  slapi_pblock* pb = slapi_pblock_new();
  op.o_pb = pb;
  char dn[] = "";
  char mech[] = "DIGEST-MD5";
  slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
  slapi_pblock_set(pb, SLAPI_CONN_SASL, conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  slapi_pblock_set(pb, SLAPI_TARGET_DN, dn);
  slapi_pblock_set(pb, SLAPI_BIND_CREDENTIALS, nullptr);
  slapi_pblock_set(pb, SLAPI_BIND_SASLMECHANISM, mech);
  slapi_pblock_set(pb, SLAPI_BACKEND, t.be);
  slapi_pblock_set(pb, SLAPI_BACKEND_LIST, g_backends);
  g_sasl = SaslSent{};
  wevtest::CryptoKitHome kit;
  EXPECT_EQ(bindFn(pb), 1);
  EXPECT_EQ(g_sasl.rc, 14);
  EXPECT_EQ(g_sasl.creds.rfind("realm=\"" + hostName() + "\",", 0), 0u) << g_sasl.creds;
  slapi_pblock_destroy(pb);
  free(conn->c_sasl_bind_state);
  conn->c_sasl_bind_state = nullptr;
  testbe_detach(t);
}

}  // namespace
