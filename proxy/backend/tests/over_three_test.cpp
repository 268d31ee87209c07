// librelaystore's entry points over three of our servers, configured from
// a configuration file as the host's would be: o=sample in two hashed
// partitions (1 on A and B, 2 on C), cn=orvpolicies on A and B.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "client/include/dnhash.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "proxy/backend/tests/pblock_call.h"
#include "proxy/routing/include/proxy_manager.h"
#include "proxy/routing/tests/client_results.h"
#include "proxy/routing/tests/three_servers.h"

extern "C" {
int proxy_backend_init(slapi_pblock* pb);
int proxy_back_config(slapi_pblock* pb);
int proxy_back_bind(slapi_pblock* pb);
int proxy_back_search(slapi_pblock* pb);
}

namespace {

using namespace pxytest;
constexpr int A = 0, B = 1, C = 2;

const std::string kBase = "cn=ProxyDB, cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";

std::string configFile(ThreeServers& s) {
  std::string out;
  for (const char* dn : {"cn=Configuration", "cn=Schemas, cn=Configuration", "cn=ORV Directory, cn=Schemas, cn=Configuration",
                         "cn=Proxy Backends, cn=ORV Directory, cn=Schemas, cn=Configuration"})
    out += std::string("dn: ") + dn + "\nobjectclass: top\n\n";
  out += "dn: " + kBase + "\nobjectclass: top\n\n";
  const char* names[] = {"A", "B", "C"};
  for (int i : {A, B, C})
    out += "dn: cn=" + std::string(names[i]) + ", " + kBase + "\ncn: " + names[i] +
           "\nobjectclass: orv-slapdProxyBackendServer\norv-slapdProxyTargetUrl: ldap://127.0.0.1:" +
           std::to_string(s.port(i)) + "\norv-slapdProxyDn: cn=admin\norv-slapdProxyPw: secret\n"
           "orv-slapdProxyConnectionPoolSize: 2\n\n";
  out += "dn: cn=Pair, " + kBase + "\ncn: Pair\nobjectclass: orv-slapdProxyBackendServerGroup\n"
         "orv-slapdProxyBackendServerDn: cn=A, " + kBase + "\norv-slapdProxyBackendServerDn: cn=B, " + kBase + "\n\n";
  struct Split {
    const char* name;
    const char* base;
    int partitions;
    std::vector<std::pair<const char*, int>> servers;
  } splits[] = {{"Sample", "o=sample", 2, {{"A", 1}, {"B", 1}, {"C", 2}}},
                {"Policies", "cn=orvpolicies", 1, {{"A", 1}, {"B", 1}}}};
  for (const Split& sp : splits) {
    const std::string dn = "cn=" + std::string(sp.name) + ", " + kBase;
    out += "dn: " + dn + "\ncn: " + sp.name + "\nobjectclass: orv-slapdProxyBackendSplitContainer\n"
           "orv-slapdProxyPartitionBase: " + sp.base + "\norv-slapdProxyNumPartitions: " +
           std::to_string(sp.partitions) + "\n\n";
    int n = 0;
    for (const auto& [server, index] : sp.servers) {
      const std::string cn = std::string(sp.name) + std::to_string(++n);
      out += "dn: cn=" + cn + ", " + dn + "\ncn: " + cn + "\nobjectclass: orv-slapdProxyBackendSplit\n"
             "orv-slapdProxyBackendServerDn: cn=" + server + ", " + kBase + "\norv-slapdProxyPartitionIndex: " +
             std::to_string(index) + "\n\n";
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The first "cn=<prefix><n>" below o=sample in partition index of two.
std::string nameIn(int index, const std::string& prefix) {
  for (int n = 0;; ++n) {
    std::string rdn = "cn=" + prefix + std::to_string(n);
    if (get_hash_value_from_dn(upper(rdn + ",o=sample").c_str(), "O=SAMPLE", 2) == index) return rdn;
  }
}

// A bind through the entry point; the code the client was sent.
int bind(_Backend& be, Connection* conn, const std::string& dn, const std::string& password) {
  PbCall c(&be, conn);
  c.setInt(SLAPI_BIND_METHOD, 128);
  c.setDn(dn.c_str());
  berval creds{password.size(), const_cast<char*>(password.data())};
  slapi_pblock_set(c.pb, SLAPI_BIND_CREDENTIALS, &creds);
  proxy_back_bind(c.pb);
  std::lock_guard<std::mutex> l(ClientResults::lock());
  std::vector<int> codes;
  codes.swap(ClientResults::codes());
  return codes.size() == 1 ? codes[0] : -1;
}

TEST(RelayStoreOverThreeServers, ConfiguredFromTheFileAndBinding) {
  e2e::sandboxed("pxy-relay", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    const std::string user = nameIn(1, "u") + ",o=sample", locked = nameIn(1, "l") + ",o=sample";
    const std::string far = nameIn(2, "u") + ",o=sample";
    auto person = [](const std::string& dn, const std::string& pw) {
      std::string cn = dn.substr(3, dn.find(',') - 3);
      return "dn: " + dn + "\nobjectclass: top\nobjectclass: person\ncn: " + cn + "\nsn: " + cn +
             "\nuserpassword: " + pw + "\n\n";
    };
    for (int i : {A, B}) ASSERT_TRUE(s.load(i, person(user, "u-secret") + person(locked, "l-secret") +
                                                 person("cn=gadmin,o=sample", "gag-secret")));
    ASSERT_TRUE(s.load(C, person(far, "f-secret")));
    for (int i : {A, B}) {
      int rc = 0;
      std::string out = s.tool(i, "printf 'dn: globalGroupName=GlobalAdminGroup,cn=orvpolicies\\nchangetype: modify\\n"
                                  "add: member\\nmember: cn=gadmin,o=sample\\n\\n"
                                  "dn: cn=pwdpolicy\\nchangetype: modify\\nreplace: orv-pwdPolicy\\n"
                                  "orv-pwdPolicy: TRUE\\n-\\nreplace: pwdLockout\\npwdLockout: TRUE\\n-\\n"
                                  "replace: pwdMaxFailure\\npwdMaxFailure: 2\\n-\\nreplace: pwdLockoutDuration\\n"
                                  "pwdLockoutDuration: 0\\n' | ldapmodify",
                               "", &rc);
      ASSERT_EQ(rc, 0) << out;
      for (int n = 0; n < 3; ++n)
        wevtest::runCommand("ldapwhoami -x -H " + s.instance(i).url() + " -D " + locked + " -w wrong", &out);
    }

    const std::string path = dir + "/proxy.conf.ldif";
    std::ofstream(path) << configFile(s);
    g_configFile = const_cast<char*>(path.c_str());
    setenv("NLSPATH", WEV_TEST_NLSPATH, 1);
    InitPrintMessage();
    setenv("PROXY_GLOBAL_GROUP_PERIOD", "2", 1);
    static char s1[] = "o=sample", s2[] = "cn=orvpolicies";
    static char* suffixes[] = {s1, s2, nullptr};
    static _Backend be{};
    be.be_suffix = suffixes;
    slapi_pblock* pb = slapi_pblock_new();
    ASSERT_EQ(proxy_backend_init(pb), 0);
    slapi_pblock_set(pb, SLAPI_BACKEND, &be);
    testing::internal::CaptureStderr();
    int rc = proxy_back_config(pb);
    std::string printed = testing::internal::GetCapturedStderr();
    slapi_pblock_destroy(pb);
    ASSERT_EQ(rc, 0) << printed;
    EXPECT_NE(printed.find("QMZPXY032I The server group cn=Pair"), std::string::npos) << printed;
    auto& manager = *static_cast<ProxyBackend::ProxyManager*>(be.be_private);
    EXPECT_EQ(manager.getServers().size(), 3u);
    EXPECT_EQ(manager.senderCount(), 3u);

    struct Case {
      const char* name;
      std::string dn, password;
      int want;
    } cases[] = {{"right password", user, "u-secret", 0},
                 {"in the other partition", far, "f-secret", 0},
                 {"wrong password", user, "wrong", 49},
                 {"unknown DN", "cn=nosuch,o=sample", "x", 49},
                 // Our servers answer a password compare of a locked
                 // account as false: refused before the account check.
                 {"locked on the back end", locked, "l-secret", 49}};
    for (const Case& c : cases) {
      Ldap::RefPtr<Connection> conn = recordedConnection("CN=ANYBODY", 0);
      EXPECT_EQ(bind(be, conn.get(), c.dn, c.password), c.want) << c.name;
      if (c.want == 0) EXPECT_STRCASEEQ(conn->c_dn, c.dn.c_str()) << c.name;
      else EXPECT_STREQ(conn->c_dn, "CN=ANYBODY") << c.name;
    }

    // A subtree search as the administrator finds the entries of both
    // partitions.
    {
      Ldap::RefPtr<Connection> admin = recordedConnection("CN=ADMIN", 0);
      PbCall c(&be, admin.get());
      c.ownsRequester = false;
      char base[] = "O=SAMPLE", filter[] = "(objectclass=person)", who[] = "CN=ADMIN";
      slapi_pblock_set(c.pb, SLAPI_TARGET_DN, base);
      slapi_pblock_set(c.pb, SLAPI_SEARCH_STRFILTER, filter);
      slapi_pblock_set(c.pb, SLAPI_CONN_DN, who);
      c.setInt(SLAPI_SEARCH_SCOPE, 2);
      ClientResults::takeEntries();
      EXPECT_EQ(proxy_back_search(c.pb), 0);
      EXPECT_EQ(c.op->o_completed, 1);
      std::vector<std::string> dns;
      for (const ClientResults::Entry& e : ClientResults::takeEntries()) dns.push_back(e.dn);
      for (const std::string& want : {user, far})
        EXPECT_EQ(std::count_if(dns.begin(), dns.end(), [&](const std::string& d) { return strcasecmp(d.c_str(), want.c_str()) == 0; }), 1)
            << want << "\n" << ::testing::PrintToString(dns);
      std::lock_guard<std::mutex> l(ClientResults::lock());
      EXPECT_EQ(ClientResults::codes(), std::vector<int>{0});
      ClientResults::codes().clear();
    }

    // A cached member of the global administration group is answered by
    // the proxy itself.
    ASSERT_TRUE(waitUntil([&] {
      return manager.getGlobalAdminGroup().checkCredentials("CN=GADMIN,O=SAMPLE", "gag-secret");
    }, 30));
    Ldap::RefPtr<Connection> conn = recordedConnection("CN=ANYBODY", 0);
    EXPECT_EQ(bind(be, conn.get(), "cn=gadmin,o=sample", "gag-secret"), 0);
    EXPECT_EQ(conn->c_user_type, 36);
    ASSERT_NE(conn->c_groupList, nullptr);
    EXPECT_STRCASEEQ(static_cast<char*>(conn->c_groupList->item), "GLOBALGROUPNAME=GLOBALADMINGROUP,CN=ORVPOLICIES");
  });
}

}  // namespace
