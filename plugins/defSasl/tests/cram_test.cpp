// The CRAM-MD5 mechanism as the host runs it: libsasldefault loaded by
// newPlugin on the test back end, its function of slot 401 called with a
// bind's parameter block. One table walks the per-connection states.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "client/include/digest.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/tests/testbe.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "tests/support/slapd_peer.h"
#include "platform/host/include/host_operation.h"

namespace {

// What captureSasl last recorded. bind() resets it before each call, so calls == 0 means that the
// plug-in sent nothing through the connection's SASL sender.
struct SaslSent {
  int rc = -1;
  std::string text, creds;
  int calls = 0;
};
SaslSent g_sasl;

// Stands in for the connection's SASL sender. Text and credentials are copied because the caller's
// buffers need not outlive the call; a null one is recorded as empty.
int captureSasl(Connection*, Operation*, int rc, const char* text, struct berval* creds) {
  ++g_sasl.calls;
  g_sasl.rc = rc;
  g_sasl.text = text ? text : "";
  g_sasl.creds = creds ? std::string(creds->bv_val, creds->bv_len) : "";
  return 0;
}

// The client's half of the exchange: the challenge is the HMAC text and the password its key. The
// 16 digest bytes become 32 hex digits, and hex has one more place for the terminator.
std::string hmacHex(const std::string& chal, const std::string& key) {
  unsigned char d[16];
  char hex[33];
  hmac_md5(chal.data(), int(chal.size()), key.data(), int(key.size()), d);
  return pt(hex, d);
}

// An empty pws leaves userpassword out altogether, which is how the entry without a password is
// made.
int addPerson(const std::string& dn, const std::vector<std::string>& pws) {
  TestMods m;
  m.add(LDAP_MOD_ADD, "objectclass", {"top", "person"});
  size_t eq = dn.find('='), comma = dn.find(',');
  // The naming attribute must be in the entry too, so it is cut from the DN: "cn=ann,o=acme" has
  // eq 2 and comma 6, giving cn and the 3 characters "ann". Without a comma, as in "o=acme", the
  // count is huge and substr stops at the end of the text.
  m.add(LDAP_MOD_ADD, dn.substr(0, eq), {dn.substr(eq + 1, comma - eq - 1)});
  m.add(LDAP_MOD_ADD, "sn", {"x"});
  if (!pws.empty()) m.add(LDAP_MOD_ADD, "userpassword", pws);
  TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
  return r.rc();
}

// The clear password in the stored form of code, or an empty string when it could not be made. The
// AES form depends on the key data that KitHome loads.
std::string stored(int code, const std::string& clear) {
  char* out = nullptr;
  if (format_password(code, "ab", getDirKeyDataGlobal(), clear.data(), int(clear.size()), &out) <= 0) return "";
  std::string s(out);
  free(out);
  return s;
}

// An installation directory whose lib/krx/krxlib holds the built crypto
// kit, where libsecutil looks for it (WEV_LDAP_HOME).
struct KitHome {
  std::string home = wevtest::makeTempDir("cramkit");
  KitHome() {
    std::string dir = home + "/lib/krx/krxlib";
    // Parents come first, since mkdir makes one level at a time.
    for (std::string p : {home + "/lib", home + "/lib/krx", dir}) mkdir(p.c_str(), 0755);
    const char* lib = getenv("WEV_BUILD_LIB");
    std::string kit = std::string(lib ? lib : ".") + "/libvkt7krxs.so";
    EXPECT_EQ(symlink(kit.c_str(), (dir + "/libvkt7krxs.so").c_str()), 0);
    setenv("WEV_LDAP_HOME", home.c_str(), 1);
    // The directory key data for the AES forms (the first load stays).
    std::string ksf = home + "/dir.ksf";
    EXPECT_EQ(restoreKeyStashFile(ksf.c_str(), "cram-test-seed", "saltsaltsalt"), 0);
    EXPECT_EQ(setDirKeyDataGlobal(ksf.c_str()), 0);
  }
  ~KitHome() { wevtest::removeTree(home); }
};

// One bind's outcome: what slot 401 returned, the result sent and the
// identity the plug-in handed the host.
struct Outcome {
  // The -1 shows that the function has not run; the tests expect 0 for a bind left to the host and
  // 1 for one the plug-in answered.
  int handled = -1;
  int sent = OP_RESULT_UNSET;
  std::string connDn, authType;
  int broadcast = 0;
};

class Cram : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = testbe_attach(WEV_TESTBE_PATH, {"o=acme"});
    ASSERT_NE(t_.be, nullptr);
    ASSERT_EQ(addPerson("o=acme", {}), 0);
    Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_PREOPERATION, WEV_SASLDEFAULT_PATH, "DSPInit", 0, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(insertPlugin(t_.be, p), 0);
    void** fns = nullptr;
    ASSERT_EQ(getAllPluginFuncs(t_.be, SLAPI_PLUGIN_PRE_BIND_FN, &fns), 0);
    ASSERT_NE(fns, nullptr);
    // Only the array is released below; the function belongs to the loaded library and stays
    // callable.
    bind_ = reinterpret_cast<int (*)(slapi_pblock*)>(fns[0]);
    free(fns);
    conn_ = new Connection;
    cref_.reset(conn_);
    slapi_set_internal_senders(conn_);
    // Set after the internal senders are installed, so that the capture is the one in place when
    // the plug-in sends.
    conn_->c_send_sasl_result = captureSasl;
  }
  // The state and the administrator's texts are heap copies. The pointers are cleared as they are
  // freed, so that neither the back end nor the connection is left with a dangling one. free
  // accepts the null of a test that set none.
  void TearDown() override {
    free(conn_->c_sasl_bind_state);
    conn_->c_sasl_bind_state = nullptr;
    free(t_.be->be_root_dn);
    free(t_.be->be_root_pw);
    t_.be->be_root_dn = t_.be->be_root_pw = nullptr;
    testbe_detach(t_);
  }

  // Runs one bind on the fixture's connection, whose state carries over to the next call. A null
  // cred means no credentials at all, which differs from an empty string.
  Outcome bind(const std::string& dn, const char* mech, const std::string* cred) {
    g_sasl = SaslSent{};
    Operation op;
    slapi_pblock* pb = slapi_pblock_new();
    op.o_pb = pb;
    // The block takes a writable char*, so it gets a local copy that lives until the block is
    // destroyed.
    std::string dnCopy = dn;
    struct berval bv = {cred ? ber_len_t(cred->size()) : 0, cred ? const_cast<char*>(cred->data()) : nullptr};
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn_);
    slapi_pblock_set(pb, SLAPI_CONN_SASL, conn_);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, &dnCopy[0]);
    slapi_pblock_set(pb, SLAPI_BIND_CREDENTIALS, cred ? &bv : nullptr);
    slapi_pblock_set(pb, SLAPI_BIND_SASLMECHANISM, const_cast<char*>(mech));
    slapi_pblock_set(pb, SLAPI_BACKEND, t_.be);
    Outcome o;
    o.handled = bind_(pb);
    // A result can leave by two ways: through the captured SASL sender, or as an ordinary result
    // noted in the operation. The captured one wins when there is one.
    o.sent = g_sasl.calls ? g_sasl.rc : op.o_result;
    char *d = nullptr, *type = nullptr;
    slapi_pblock_get(pb, SLAPI_CONN_DN, &d);
    slapi_pblock_get(pb, SLAPI_CONN_AUTHTYPE, &type);
    slapi_pblock_get_int(pb, SLAPI_BROADCAST_BE, &o.broadcast);
    if (d) o.connDn = d;
    if (type) o.authType = type;
    // The block does not own what the plug-in set there; the caller takes it.
    char* orig = nullptr;
    slapi_pblock_get(pb, SLAPI_CONN_DN_ORIG, &orig);
    free(d);
    free(orig);
    free(type);
    slapi_pblock_destroy(pb);
    return o;
  }
  // The challenge waiting for an answer, as text; no state reads as empty.
  std::string pending() const {
    return conn_->c_sasl_bind_state ? static_cast<char*>(conn_->c_sasl_bind_state) : "";
  }

  TestBackend t_;
  int (*bind_)(slapi_pblock*) = nullptr;
  Connection* conn_ = nullptr;
  Ldap::RefPtr<Connection> cref_;
  // Built with the fixture, before SetUp runs, so WEV_LDAP_HOME is set by the time the plug-in is
  // loaded.
  KitHome kit_;
};

TEST_F(Cram, ChallengeFromTheKitInTheFixedFormat) {
  std::string any = "ann 0123";
  Outcome o = bind("cn=ann,o=acme", "CRAM-MD5", &any);  // credentials without state: a fresh challenge
  EXPECT_EQ(o.handled, 1);
  EXPECT_EQ(o.sent, 14);
  EXPECT_EQ(g_sasl.text, "sasl bind");
  // The state must be the very text sent, because the client's digest is computed over it.
  EXPECT_EQ(g_sasl.creds, pending());
  EXPECT_TRUE(std::regex_match(g_sasl.creds, std::regex("< {0,19}[0-9]{1,20}\\.[0-9]+@[^>]+>"))) << g_sasl.creds;
  // The pattern alone lets the width vary. With "<" at 0, the dot at 21 fixes the number to 20
  // columns: 1234 would stand after 16 blanks.
  EXPECT_EQ(g_sasl.creds.size() > 22 && g_sasl.creds.find('.') == 21, true) << "20 columns";
  // Two challenges within one second differ: the random part is not
  // seeded with the clock.
  std::string first = g_sasl.creds;
  // With the state left in place, a bind without credentials would count as a failed answer (48)
  // and not start a new exchange.
  free(conn_->c_sasl_bind_state);
  conn_->c_sasl_bind_state = nullptr;
  bind("cn=ann,o=acme", "CRAM-MD5", nullptr);
  // Compares "<" and the 20 columns only, so a difference after the dot cannot make this pass.
  EXPECT_NE(g_sasl.creds.substr(0, 21), first.substr(0, 21));
}

TEST_F(Cram, OtherMechanismsAndTheStateTable) {
  const std::string clear = "tanstaaftanstaaf";
  // Two values, and the table expects a digest keyed with either one to succeed.
  ASSERT_EQ(addPerson("cn=ann,o=acme", {"other", clear}), 0);
  ASSERT_EQ(addPerson("cn=sha,o=acme", {stored(PWD_FORMAT_SHA, clear)}), 0);
  ASSERT_EQ(addPerson("cn=crypt,o=acme", {stored(PWD_FORMAT_CRYPT, clear)}), 0);
  ASSERT_EQ(addPerson("cn=masked,o=acme", {stored(PWD_FORMAT_IMASK, clear)}), 0);
  std::string aes = stored(PWD_FORMAT_AES256, clear);
  // Also catches the empty string that stored() returns on failure.
  ASSERT_EQ(aes.rfind("{AES256}", 0), 0u) << aes;
  ASSERT_EQ(addPerson("cn=aes,o=acme", {aes}), 0);
  ASSERT_EQ(addPerson("cn=nopw,o=acme", {}), 0);
  t_.be->be_root_dn = strdup("cn=Admin,o=acme");
  t_.be->be_root_pw = strdup("rootsecret");

  // Not CRAM-MD5: untouched, the host goes on.
  conn_->c_sasl_bind_state = strdup("<kept>");
  EXPECT_EQ(bind("cn=ann,o=acme", "cram-md5", nullptr).handled, 0);
  EXPECT_EQ(bind("cn=ann,o=acme", nullptr, nullptr).handled, 0);
  EXPECT_EQ(pending(), "<kept>");
  // Another mechanism's state is taken for the challenge: 48, then clean.
  EXPECT_EQ(bind("cn=ann,o=acme", "CRAM-MD5", nullptr).sent, 48);
  EXPECT_EQ(conn_->c_sasl_bind_state, nullptr);
  conn_->c_sasl_bind_state = strdup("nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\"");
  // A client answering a challenge it was given, not that text.
  std::string keyed = "ann " + hmacHex("<1896.697170952@postoffice.reston.mci.net>", clear);
  EXPECT_EQ(bind("cn=ann,o=acme", "CRAM-MD5", &keyed).sent, 48);
  EXPECT_EQ(conn_->c_sasl_bind_state, nullptr);

  // How the second bind answers: the proper digest, one keyed with a different password, the
  // proper one in capitals, or no credentials while a challenge is pending.
  enum Resp { RIGHT, WRONG, UPPER, NONE };
  // key is what the client types, not the stored form; rc is the result of the second bind.
  struct Case {
    const char* dn;
    std::string key;
    Resp resp;
    const char* user;
    int rc;
  } cases[] = {
      {"cn=ann,o=acme", clear, RIGHT, "ann", 0},
      {"cn=ann,o=acme", clear, RIGHT, "a name with blanks", 0},
      {"cn=ann,o=acme", "other", RIGHT, "", 0},  // any value, no user name
      {"cn=ann,o=acme", clear, WRONG, "ann", 48},
      {"cn=ann,o=acme", clear, UPPER, "ann", 48},
      {"cn=ann,o=acme", clear, NONE, "ann", 48},
      {"cn=sha,o=acme", clear, RIGHT, "sha", 48},    // one-way forms never verify
      {"cn=crypt,o=acme", clear, RIGHT, "c", 48},
      {"cn=masked,o=acme", clear, RIGHT, "m", 0},    // reversible forms, decoded
      {"cn=aes,o=acme", clear, RIGHT, "aes", 0},
      {"cn=nopw,o=acme", "", RIGHT, "n", 48},
      {"cn=nobody,o=acme", clear, RIGHT, "x", 48},
      {"cn=Admin,o=acme", "rootsecret", RIGHT, "admin", 0},
      {"cn=admin,o=acme", "rootsecret", RIGHT, "admin", 48},  // case differs: no administrator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dn) + " " + c.user);
    // The challenge comes before any look at the account shows: even the missing entry and the one
    // without a password get 14 here.
    Outcome first = bind(c.dn, "CRAM-MD5", nullptr);
    ASSERT_EQ(first.sent, 14);
    // Copied now, since the second bind frees the state.
    std::string chal = pending();
    std::string digest = hmacHex(chal, c.key);
    if (c.resp == WRONG) digest = hmacHex(chal, c.key + "x");
    if (c.resp == UPPER)
      for (char& ch : digest) ch = char(toupper(ch));
    // With an empty user the credentials are the bare digest, without a blank. A user name may
    // hold blanks itself, so the digest has to be found from the end.
    std::string cred = std::string(c.user) + (*c.user ? " " : "") + digest;
    Outcome o = bind(c.dn, "CRAM-MD5", c.resp == NONE ? nullptr : &cred);
    EXPECT_EQ(o.handled, 1);
    EXPECT_EQ(o.sent, c.rc);
    EXPECT_EQ(conn_->c_sasl_bind_state, nullptr);  // back to no challenge, whatever the outcome
    if (c.rc == 0) {
      // The identity is the bind's DN, spelled as given; the user name in the response plays no
      // part.
      EXPECT_EQ(o.connDn, c.dn);
      EXPECT_EQ(o.authType, "SASL CRAM-MD5");
      EXPECT_EQ(o.broadcast, 1);
    } else {
      EXPECT_EQ(o.broadcast, 0);
    }
  }

  // An administrator record without password is no administrator.
  free(t_.be->be_root_pw);
  t_.be->be_root_pw = nullptr;
  bind("cn=Admin,o=acme", "CRAM-MD5", nullptr);
  // Keyed with the empty string: the digest that would match if a missing password were treated as
  // an empty one.
  std::string cred = "admin " + hmacHex(pending(), "");
  EXPECT_EQ(bind("cn=Admin,o=acme", "CRAM-MD5", &cred).sent, 48);
}

}  // namespace
