// The client SASL mechanisms as applications use them: loaded by the
// shared library from its plug-in configuration file, binding against a
// scripted peer that checks every answer with Python's own hashes (and
// sends broken challenges), and against Debian's slapd with its SASL
// library and a sasldb user.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/include/digest.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_controls.h"
#include "client/sasl/saslcrammd5.h"
#include "tests/support/peer_skip.h"
#include "tests/support/sandbox.h"
#include "tests/support/sasl_peer.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

// The client control types that carry the user name and the realm to the DIGEST-MD5 plug-in; the
// control's value is the plain text.
const char kUserOid[] = "1.3.6.1.4.1.32473.1.10.13";
const char kRealmOid[] = "1.3.6.1.4.1.32473.1.10.12";

std::string g_dir;

// An environment is set up once before the first test and torn down after the last, so one
// directory serves every test for the configuration and the peers' logs. The test framework owns
// the object, so nothing here deletes it.
class Conf : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = wevtest::makeTempDir("wevcsasl");
    // The stream is a temporary: the file is written out and closed at the end of this statement,
    // before a test can open a session.
    std::ofstream(g_dir + "/orvldap_r.conf") << "plugin sasl DIGEST-MD5 " WEV_DIGEST_PLUGIN " ldap_plugin_init\n"
                                             << "plugin sasl CRAM-MD5 " WEV_CRAM_PLUGIN " ldap_plugin_init\n";
    // The variable names the directory, not the file. Child processes inherit it, so the
    // command-line tool run further down gets the same setting.
    setenv("ORVLDAP_CONF", g_dir.c_str(), 1);
  }
  void TearDown() override { wevtest::removeTree(g_dir); }
};
::testing::Environment *const confEnv = ::testing::AddGlobalTestEnvironment(new Conf);

// The Python peer of sasl_peer.py, serving until it goes out of scope.
class PyPeer {
 public:
  // Starts the script and waits for its first output line, which holds the port. If the pipe, the
  // fork or the script fails, the port stays 0, which the tests check before they bind.
  PyPeer(const std::string &password, const std::vector<std::string> &plan) {
    // The counter gives each peer its own log, so one case does not count another's requests.
    log_ = g_dir + "/peer" + std::to_string(++count_) + ".log";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The peer goes with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<std::string> args = {"python3", WEV_SASL_PEER_SCRIPT, log_, password};
      args.insert(args.end(), plan.begin(), plan.end());
      // The pointers refer to the strings in args, so args must be complete before they are taken
      // and must not change until the exec. The list ends with a null pointer, as execvp requires.
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers copied
      // from the test process; the pipe then closes without a line.
      _exit(127);
    }
    // The parent must give up its own write end, or the read below would never see end of file
    // when the child dies without printing.
    close(fds[1]);
    char line[32] = {};
    FILE *f = fdopen(fds[0], "r");
    if (f && fgets(line, sizeof line, f)) port_ = atoi(line);
    if (f) fclose(f);
  }
  ~PyPeer() {
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal. Waiting afterwards reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  // The logged requests, one JSON line each.
  std::vector<std::string> requests() const {
    // The log is opened anew on each call and shows what the peer has written by then. A file that
    // does not exist gives an empty list, the same as no requests.
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  static inline int count_ = 0;
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Ctrl {
  std::string oid, value;
};

// One SASL bind on a new session; the controls are client controls.
int bindWith(const std::string &host, int port, const char *dn, const char *mech, const std::string *password,
             const std::vector<Ctrl> &ctrls) {
  // No table in these tests expects -1, so a session that cannot be created shows up as a failure.
  LDAP *ld = ldap_init(host.c_str(), port);
  if (!ld) return -1;
  // SASL binds exist only in version 3 of the protocol.
  int version = 3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // The controls are allocated in one go because list keeps pointers to them; growing the vector
  // later would move them.
  std::vector<LDAPControl> cs(ctrls.size());
  std::vector<LDAPControl *> list;
  for (size_t i = 0; i < ctrls.size(); ++i) {
    // The control borrows its texts from ctrls, which lives until the synchronous bind has
    // returned. The casts are needed because the structure's fields are not const.
    cs[i].ldctl_oid = const_cast<char *>(ctrls[i].oid.c_str());
    cs[i].ldctl_value = {static_cast<ber_len_t>(ctrls[i].value.size()), const_cast<char *>(ctrls[i].value.data())};
    cs[i].ldctl_iscritical = 0;
    list.push_back(&cs[i]);
  }
  list.push_back(nullptr);
  struct berval pw = {0, nullptr};
  // No password and an empty one are different cases: a null pointer passes no credentials at all,
  // while an empty string passes a berval of length 0.
  if (password) pw = {static_cast<ber_len_t>(password->size()), const_cast<char *>(password->data())};
  int rc = ldap_sasl_bind_s(ld, dn, mech, password ? &pw : nullptr, nullptr, ctrls.empty() ? nullptr : list.data(),
                            nullptr);
  ldap_unbind(ld);
  return rc;
}

// Importing the modules tests more than the interpreter's presence, so a Python without them skips
// the tests instead of failing them.
bool python() { return wevtest::runCommand("python3 -c 'import hashlib, hmac' 2>/dev/null") == 0; }

// An acceptable challenge in full. Cases append to it to get a duplicate or oversized directive
// without disturbing the rest.
const std::string kChal = "realm=\"example.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",charset=utf-8,algorithm=md5-sess";

TEST(ClientSaslMech, DigestAgainstScriptedPeer) {
  if (!python()) WEV_SKIP_PEER_ABSENT("python3");
  const std::string pw = "secret";
  const std::vector<Ctrl> user = {{kUserOid, "chris"}};
  // The plan lists the peer's answers in order: "raw:14:-" is code 14 without credentials,
  // "raw:14:" the same with empty ones. Code 14 asks for another step, so rspauth sent with 14
  // takes a third request, while rspauth sent with 0 ends after two. A 0 with a wrong or absent
  // rspauth still gives 49, because the client also checks the server. Missing or doubled controls
  // fail with no request sent.
  struct Case {
    std::string what;
    std::vector<std::string> plan;
    std::vector<Ctrl> ctrls;
    const char *dn;
    int rc;
    size_t binds;  // requests the peer saw
  } cases[] = {
      {"rspauth with 14, then 0", {"chal:" + kChal, "digest:ok14", "done"}, user, nullptr, 0, 3},
      {"rspauth with 0", {"chal:" + kChal, "digest:ok0"}, user, nullptr, 0, 2},
      {"wrong rspauth with 14", {"chal:" + kChal, "digest:bad14"}, user, nullptr, 49, 2},
      {"wrong rspauth with 0", {"chal:" + kChal, "digest:bad0"}, user, nullptr, 49, 2},
      {"0 without rspauth", {"chal:" + kChal, "digest:none0"}, user, nullptr, 49, 2},
      {"14 without rspauth", {"chal:" + kChal, "digest:other14"}, user, nullptr, 2, 2},
      {"14 without credentials", {"chal:" + kChal, "raw:14:-"}, user, nullptr, 82, 2},
      {"the response refused", {"chal:" + kChal, "raw:49:-"}, user, nullptr, 49, 2},
      {"no challenge", {"raw:14:-"}, user, nullptr, 82, 1},
      {"empty challenge", {"raw:14:"}, user, nullptr, 2, 1},
      {"first answer is final", {"raw:53:-"}, user, nullptr, 53, 1},
      {"truncated challenge", {"chal:realm=\"example.com\",nonce=\"OA6MG"}, user, nullptr, 2, 1},
      {"duplicate nonce", {"chal:" + kChal + ",nonce=x"}, user, nullptr, 2, 1},
      {"oversized directive", {"chal:" + kChal + ",x=" + std::string(3000, 'a')}, user, nullptr, 2, 1},
      {"algorithm md5", {"chal:nonce=x,charset=utf-8,algorithm=md5"}, user, nullptr, 2, 1},
      {"duplicate qop", {"chal:" + kChal + ",qop=auth-int"}, user, nullptr, 2, 1},
      {"only auth-int offered", {"chal:nonce=x,charset=utf-8,algorithm=md5-sess,qop=\"auth-int\""}, user, nullptr,
       196, 1},
      {"realm chosen by control", {"chal:realm=a,realm=Example.COM,nonce=n,charset=utf-8,algorithm=md5-sess",
                                   "digest:ok14", "done"},
       {{kUserOid, "chris"}, {kRealmOid, "example.com"}}, nullptr, 0, 3},
      {"realm not offered", {"chal:" + kChal}, {{kUserOid, "chris"}, {kRealmOid, "other"}}, nullptr, 196, 1},
      {"authorisation identity", {"chal:" + kChal, "digest:ok14", "done"}, user, "cn=Bob,o=Example", 0, 3},
      {"no user name", {}, {}, nullptr, 89, 0},
      {"two user names", {}, {{kUserOid, "a"}, {kUserOid, "b"}}, nullptr, 1, 0},
      {"two realms", {}, {{kUserOid, "a"}, {kRealmOid, "b"}, {kRealmOid, "c"}}, nullptr, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new peer, since a plan describes a single exchange and the request count
    // must start at zero.
    PyPeer peer(pw, c.plan);
    ASSERT_GT(peer.port(), 0);
    EXPECT_EQ(bindWith("127.0.0.1", peer.port(), c.dn, "DIGEST-MD5", &pw, c.ctrls), c.rc);
    std::vector<std::string> reqs = peer.requests();
    EXPECT_EQ(reqs.size(), c.binds);
    for (const std::string &r : reqs) {
      // The plug-in's own controls never reach the server, nor a DN.
      EXPECT_NE(r.find("\"controls\": false"), std::string::npos) << r;
      EXPECT_NE(r.find("\"dn\": \"\""), std::string::npos) << r;
    }
    // The first request only asks for the challenge, so the identity is looked for in the second.
    // The log is JSON, hence the backslash before each quote in the searched text.
    if (c.dn && reqs.size() > 1) {
      EXPECT_NE(reqs[1].find("authzid=\\\"dn:cn=Bob,o=Example\\\""), std::string::npos) << reqs[1];
    }
  }
  // A wrong password: the peer refuses the response itself.
  const std::string wrong = "nope";
  // Here the peer itself finds the response wrong, unlike the 49 of the bad rspauth cases, which
  // the client raises.
  PyPeer peer(pw, {"chal:" + kChal, "digest:ok14"});
  EXPECT_EQ(bindWith("127.0.0.1", peer.port(), nullptr, "DIGEST-MD5", &wrong, user), 49);
}

TEST(ClientSaslMech, CramAgainstScriptedPeer) {
  if (!python()) WEV_SKIP_PEER_ABSENT("python3");
  // Known HMAC-MD5 values, with the bind password as key and the challenge as message. Two keys
  // and one challenge hold bytes outside ASCII or printable text, which shows that both are
  // handled as bytes.
  struct Case {
    std::string key, challenge, hex;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>", "b9eccf0f828e3f39f46e95bf50b8cd5a"},
      // A key longer than a block is hashed first (RFC 2202's case 6).
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hex);
    std::string esc;
    // Every byte is sent as an escape, so "Hi" becomes \x48\x69 and unprintable bytes survive the
    // command line. The unsigned type matters: a negative char would print as eight hex digits and
    // be cut off by the buffer.
    for (unsigned char ch : c.challenge) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", ch);
      esc += b;
    }
    PyPeer peer(c.key, {"chal:" + esc, "cram"});
    ASSERT_GT(peer.port(), 0);
    EXPECT_EQ(bindWith("127.0.0.1", peer.port(), "uid=tim,o=Example", "CRAM-MD5", &c.key, {}), 0);
    std::vector<std::string> reqs = peer.requests();
    // CRAM-MD5 ends with the answer to the challenge: one request to get it and one to answer,
    // with no third step to prove the server.
    ASSERT_EQ(reqs.size(), 2u);
    // The quotes on both sides make this an exact match: the credentials are the digest alone,
    // with no user name before it.
    EXPECT_NE(reqs[1].find("\"creds\": \"" + c.hex + "\""), std::string::npos) << reqs[1];
    // Unlike DIGEST-MD5, which leaves the request's DN empty, this mechanism sends the DN as
    // given.
    EXPECT_NE(reqs[1].find("\"dn\": \"uid=tim,o=Example\""), std::string::npos) << reqs[1];
  }
  const std::string key = "Jefe", wrong = "jefe", empty;
  {
    PyPeer peer(key, {"chal:abc", "cram"});
    EXPECT_EQ(bindWith("127.0.0.1", peer.port(), "uid=tim", "CRAM-MD5", &wrong, {}), 49);
  }
  // A missing password is refused with 89 before anything is sent, while an empty one fails with
  // 49 after the challenge has been fetched. An empty challenge also gives 49, but one with no
  // credentials at all gives 82. A final code in the first answer comes back unchanged.
  struct Short {
    std::string what;
    std::vector<std::string> plan;
    const std::string *password;
    int rc;
    size_t binds;
  } shorts[] = {
      {"no password: the library refuses it", {"chal:abc"}, nullptr, 89, 0},
      {"empty password", {"chal:abc"}, &empty, 49, 1},
      {"no challenge", {"raw:14:-"}, &key, 82, 1},
      {"empty challenge", {"raw:14:"}, &key, 49, 1},
      {"done at once", {"raw:0:-"}, &key, 0, 1},
      {"refused at once", {"raw:50:-"}, &key, 50, 1},
  };
  for (const Short &s : shorts) {
    SCOPED_TRACE(s.what);
    PyPeer peer(key, s.plan);
    EXPECT_EQ(bindWith("127.0.0.1", peer.port(), "uid=tim", "CRAM-MD5", s.password, {}), s.rc);
    EXPECT_EQ(peer.requests().size(), s.binds);
  }
}

// The scripted peer of the tests' support in its mode for this form.
TEST(ClientSaslMech, CramAgainstSupportPeer) {
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>", key = "tanstaaftanstaaf";
  wevtest::ScriptedSaslPeer peer(challenge, "tim", key);
  ASSERT_TRUE(peer.ok());
  // The usual CRAM-MD5 answer has the user name before the digest (RFC 2195). This plug-in sends
  // only the digest, so the peer must be told before the first bind.
  peer.expectBareDigest();
  EXPECT_EQ(bindWith("127.0.0.1", peer.port(), "uid=tim,o=Example", "CRAM-MD5", &key, {}), 0);
  const std::string wrong = "tanstaaftanstaag";
  EXPECT_EQ(bindWith("127.0.0.1", peer.port(), "uid=tim,o=Example", "CRAM-MD5", &wrong, {}), 49);
  auto binds = peer.binds();
  // Two binds of two requests each, the successful one first: entry 0 asks for the challenge and
  // entry 1 carries the answer.
  ASSERT_EQ(binds.size(), 4u);
  EXPECT_FALSE(binds[0].hasCredentials);
  EXPECT_EQ(binds[1].dn, "uid=tim,o=Example");
  EXPECT_EQ(binds[1].mechanism, "CRAM-MD5");
  EXPECT_EQ(binds[1].credentials, "b9eccf0f828e3f39f46e95bf50b8cd5a");
}

TEST(ClientSaslMech, CramPluginSha1) {
  // The plug-in is opened directly to reach its exported functions by name. RTLD_LOCAL keeps its
  // symbols from resolving references in libraries loaded later.
  void *lib = dlopen(WEV_CRAM_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // decltype takes the signature from the header without using the function itself, so the test
  // does not have to link against it.
  auto whole = reinterpret_cast<decltype(&sha_hash_msg_to_bfr)>(dlsym(lib, "sha_hash_msg_to_bfr"));
  auto pieces = reinterpret_cast<decltype(&sha_hash_message)>(dlsym(lib, "sha_hash_message"));
  ASSERT_TRUE(whole && pieces);
  auto hex = [](const unsigned char *d) {
    std::string s;
    char b[3];
    for (int i = 0; i < 20; ++i) {
      snprintf(b, sizeof b, "%02x", d[i]);
      s += b;
    }
    return s;
  };
  unsigned char d[20];
  // Lengths are in bits, high word first: three bytes are 24 bits in the low word.
  const unsigned int abc[2] = {0, 24};
  EXPECT_EQ(whole(reinterpret_cast<const unsigned char *>("abc"), d, abc), 0);
  EXPECT_EQ(hex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // SHA-1 padding adds at least one byte and an eight-byte length, so 56 bytes need 65 and no
  // longer fit in one 64-byte block.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 448 bits: an extra block
  const unsigned int twoBits[2] = {0, static_cast<unsigned int>(two.size() * 8)};
  whole(reinterpret_cast<const unsigned char *>(two.data()), d, twoBits);
  EXPECT_EQ(hex(d), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  // A million "a" in 64-byte pieces.
  const std::string block(64, 'a');
  // The length of one piece, 64 times 8 bits, not the running total; the context adds the pieces
  // up.
  const unsigned int bits[2] = {0, 512};
  // Left uninitialised on purpose of the call order: the SHA_FIRST_PART call must come first, as
  // it sets the context up.
  sha_context ctx;
  EXPECT_EQ(pieces(reinterpret_cast<const unsigned char *>(block.data()), d, bits, &ctx, SHA_FIRST_PART), 0);
  EXPECT_EQ(ctx.progress, SHA_PROGRESS_FIRST);
  // A million bytes are 15625 pieces. The first and the last have their own modes, so the loop
  // sends the 15623 between them.
  for (int i = 1; i < 15625 - 1; ++i)
    pieces(reinterpret_cast<const unsigned char *>(block.data()), d, bits, &ctx, SHA_MIDDLE_PART);
  EXPECT_EQ(ctx.progress, SHA_PROGRESS_MIDDLE);
  pieces(reinterpret_cast<const unsigned char *>(block.data()), d, bits, &ctx, SHA_LAST_PART);
  EXPECT_EQ(ctx.progress, SHA_PROGRESS_DONE);
  EXPECT_EQ(hex(d), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(ctx.total_bits[0], 0u);
  // The total is 1,000,000 times 8 bits, which fits in the low word and leaves the high one 0.
  EXPECT_EQ(ctx.total_bits[1], 8000000u);
  // An unknown mode works as a middle piece and says so.
  sha_context c2;
  pieces(reinterpret_cast<const unsigned char *>(block.data()), d, bits, &c2, SHA_FIRST_PART);
  EXPECT_EQ(pieces(reinterpret_cast<const unsigned char *>(block.data()), d, bits, &c2, 7), 1);
  dlclose(lib);
}

// Debian's slapd with its SASL library and a sasldb: the users' secrets
// live in the sasldb, and slapd maps the SASL identity to a DN.
TEST(ClientSaslMech, AgainstSlapdWithSasldb) {
  if (!wevtest::SlapdPeer::available()) WEV_SKIP_PEER_ABSENT("slapd");
  if (!wevtest::Sandbox::available()) WEV_SKIP_PEER_ABSENT("private mount namespaces (root)");
  if (wevtest::runCommand("command -v saslpasswd2 >/dev/null") != 0) WEV_SKIP_PEER_ABSENT("saslpasswd2 (sasl2-bin)");
  // The wildcard stands for the architecture's directory. ls fails if either plug-in is absent, so
  // both are required.
  if (wevtest::runCommand("ls /usr/lib/*/sasl2/libdigestmd5.so* /usr/lib/*/sasl2/libsasldb.so* >/dev/null 2>&1") != 0)
    WEV_SKIP_PEER_ABSENT("libsasl2-modules");
  const std::string dir = wevtest::makeTempDir("wevcsasldb");
  const std::string db = dir + "/sasldb2";
  const std::string realm = "example.com";
  // The password is read from the pipe, and -n keeps a newline from becoming part of it. The realm
  // must be the one slapd is configured with below, or the user would not be found.
  ASSERT_EQ(wevtest::runCommand("echo -n chrissecret | saslpasswd2 -p -c -f " + db + " -u " + realm + " -a slapd chris"),
            0);
  ASSERT_EQ(wevtest::runCommand("echo -n bobsecret | saslpasswd2 -p -c -f " + db + " -u " + realm + " -a slapd bob"), 0);
  wevtest::Sandbox box;
  // The SASL settings must go into a system directory, so the sandbox provides an empty one for
  // the lambda to fill.
  box.empty = {"/etc/ldap/sasl2"};
  box.run([&] {
    // Debian's slapd reads its SASL settings from a fixed place only.
    std::ofstream("/etc/ldap/sasl2/slapd.conf") << "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: "
                                                << db << "\nmech_list: DIGEST-MD5 CRAM-MD5\n";
    wevtest::SlapdPeer::Options o;
    // The expression turns an identity such as uid=chris,cn=example.com,cn=digest-md5,cn=auth into
    // cn=chris,dc=example,dc=com. The policy "to" lets the authzTo values of the authenticated
    // entry decide whom it may act as.
    o.extraGlobalConfig = "sasl-realm " + realm + "\nsasl-host localhost\nsasl-auxprops sasldb\n"
                          "authz-regexp uid=([^,]*),cn=example.com,cn=[^,]*,cn=auth cn=$1,dc=example,dc=com\n"
                          "authz-policy to\n";
    wevtest::SlapdPeer slapd(o);
    WEV_REQUIRE_SLAPD(slapd);
    // The authzTo value lets chris act as bob and names nobody else, so the case that asks for
    // cn=admin ends with 50.
    ASSERT_EQ(slapd.ldapAdd("dn: cn=chris,dc=example,dc=com\nobjectclass: person\ncn: chris\nsn: c\n"
                            "authzTo: dn:cn=bob,dc=example,dc=com\n\n"
                            "dn: cn=bob,dc=example,dc=com\nobjectclass: person\ncn: bob\nsn: b\n"),
              0);
    const std::string good = "chrissecret", wrong = "nope";
    struct Case {
      std::string what;
      const char *dn;
      std::vector<Ctrl> ctrls;
      const std::string *pw;
      int rc;
    } cases[] = {
        {"user", nullptr, {{kUserOid, "chris"}}, &good, 0},
        {"realm given", nullptr, {{kUserOid, "chris"}, {kRealmOid, "EXAMPLE.com"}}, &good, 0},
        {"wrong password", nullptr, {{kUserOid, "chris"}}, &wrong, 49},
        {"realm not offered", nullptr, {{kUserOid, "chris"}, {kRealmOid, "other.org"}}, &good, 196},
        {"own DN as authorisation identity", "cn=chris,dc=example,dc=com", {{kUserOid, "chris"}}, &good, 0},
        {"authorised DN", "cn=bob,dc=example,dc=com", {{kUserOid, "chris"}}, &good, 0},
        {"u: form", "u:bob", {{kUserOid, "chris"}}, &good, 0},
        {"unauthorised DN", "cn=admin,dc=example,dc=com", {{kUserOid, "chris"}}, &good, 50},
        // An identity with a scheme goes as given; slapd also takes the
        // blank after "dn:" that RFC 4513 does not have.
        {"dn: with a blank", "dn: cn=bob,dc=example,dc=com", {{kUserOid, "chris"}}, &good, 0},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(bindWith(slapd.host(), slapd.port(), c.dn, "DIGEST-MD5", c.pw, c.ctrls), c.rc);
    }
    // xoprequest's -m DIGEST-MD5 with -U and -G: its critical client
    // controls are the mechanism's, taken before anything is sent. slapd
    // knows no user-type request (2) once the bind went through.
    struct Tool {
      std::string what, args;
      int status;
    } tools[] = {
        {"user and realm", "-U chris -G example.com -w chrissecret", 2},
        {"user alone", "-U chris -w chrissecret", 2},
        {"wrong password", "-U chris -G example.com -w nope", 49},
        {"realm not offered", "-U chris -G other.org -w chrissecret", 196},
    };
    for (const Tool &t : tools) {
      SCOPED_TRACE(t.what);
      std::string out;
      // The expected status is the tool's exit code, which has room for 196 because exit codes
      // reach 255. Error output is merged into out, so a failure shows what the tool said.
      EXPECT_EQ(wevtest::runCommand(std::string(WEV_XOPREQUEST) + " -h " + slapd.host() + " -p " +
                                        std::to_string(slapd.port()) + " -m DIGEST-MD5 " + t.args +
                                        " -op getusertype 2>&1",
                                    &out),
                t.status)
          << out;
    }
    // slapd names a CRAM-MD5 user in the answer: the bare digest is this
    // suite's own form, which slapd refuses.
    EXPECT_NE(bindWith(slapd.host(), slapd.port(), "chris", "CRAM-MD5", &good, {}), 0);
  });
  // An ASSERT that fails inside the lambda leaves only the lambda, so the directory is still
  // removed. It must stay until then because slapd reads the sasldb from it.
  wevtest::removeTree(dir);
}

}  // namespace
