// librelaystore's entry points over three of our servers, configured from
// a configuration file as the host's would be: o=sample in two hashed
// partitions (1 on A and B, 2 on C), cn=orvpolicies on A and B.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// The accounts of the tests: a user in each partition, a user locked out
// on the servers of partition 1 (two failures lock), a member of the
// global administration group.
struct Accounts {
  std::string user = nameIn(1, "u") + ",o=sample", locked = nameIn(1, "l") + ",o=sample";
  std::string far = nameIn(2, "u") + ",o=sample";
};

std::string person(const std::string& dn, const std::string& pw) {
  std::string cn = dn.substr(3, dn.find(',') - 3);
  return "dn: " + dn + "\nobjectclass: top\nobjectclass: person\ncn: " + cn + "\nsn: " + cn +
         "\nuserpassword: " + pw + "\n\n";
}

void seed(ThreeServers& s, const Accounts& a) {
  for (int i : {A, B}) ASSERT_TRUE(s.load(i, person(a.user, "u-secret") + person(a.locked, "l-secret") +
                                               person("cn=gadmin,o=sample", "gag-secret")));
  ASSERT_TRUE(s.load(C, person(a.far, "f-secret")));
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
      wevtest::runCommand("ldapwhoami -x -H " + s.instance(i).url() + " -D " + a.locked + " -w wrong", &out);
  }
}

TEST(RelayStoreOverThreeServers, ConfiguredFromTheFileAndBinding) {
  e2e::sandboxed("pxy-relay", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    const Accounts a;
    const std::string &user = a.user, &locked = a.locked, &far = a.far;
    seed(s, a);
    if (::testing::Test::HasFatalFailure()) return;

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
                 // Our servers answer a locked account's password
                 // compare as false: its account status tells it apart.
                 {"locked on the back end", locked, "l-secret", 53}};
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

// orvslapd as a proxy (scripts/instance.py --proxy-target) in front of
// the three servers: the LDAP tools through it answer as one server
// holding all the data.
class ThroughOrvslapd {
 public:
  ThroughOrvslapd(const std::string& dir, ThreeServers& s) : proxy_(dir + "/pxp", wevtest::freeLoopbackPort(), "o=sample") {
    wevtest::privateInstanceOwner("pxp");
    proxy_.extraArgs = {"--name", "pxp", "--suffix", "cn=orvpolicies", "--proxy-partitions", "o=sample=2",
                        "--proxy-target", s.instance(A).url() + ";o=sample=1;cn=orvpolicies=1",
                        "--proxy-target", s.instance(B).url() + ";o=sample=1;cn=orvpolicies=1",
                        "--proxy-target", s.instance(C).url() + ";o=sample=2"};
  }
  bool start() { return proxy_.start(); }
  e2e::Instance& instance() { return proxy_; }
  // A tool's output through the proxy, bound as who (default the
  // administrator); rc is its exit status (an LDAP tool's is the result code).
  std::string tool(const std::string& command, const std::string& args, int* rc = nullptr,
                   const std::string& who = "-D cn=admin -w secret") {
    std::string out;
    int r = wevtest::runCommand(command + " -x -o ldif-wrap=no -H " + proxy_.url() + " " + who + " " + args + " 2>&1", &out);
    if (rc) *rc = r;
    return out;
  }
  // The code of a simple bind through the proxy (then a root DSE read).
  int bind(const std::string& dn, const std::string& password) {
    int rc = 0;
    tool("ldapsearch", "-b '' -s base 1.1", &rc, "-D '" + dn + "' -w '" + password + "'");
    return rc;
  }
  // The same bind's code as python3-ldap reports it (-1 when it says none).
  int pythonBind(const std::string& dn, const std::string& password) {
    std::string out;
    wevtest::runCommand("/usr/bin/python3 -c 'import ldap, sys\nc = ldap.initialize(sys.argv[1])\ntry:\n"
                        "    c.simple_bind_s(sys.argv[2], sys.argv[3]); print(0)\n"
                        "except ldap.LDAPError as e:\n    print(e.args[0].get(\"result\", -1))\n' " +
                            proxy_.url() + " '" + dn + "' '" + password + "' 2>&1",
                        &out);
    return out.empty() ? -1 : atoi(out.c_str());
  }
  // "CODE|MATCHED|TEXT" of the same bind as python3-ldap reports it.
  std::string pythonBindAnswer(const std::string& dn, const std::string& password) {
    std::string out;
    wevtest::runCommand("/usr/bin/python3 -c 'import ldap, sys\nc = ldap.initialize(sys.argv[1])\ntry:\n"
                        "    r = c.simple_bind_s(sys.argv[2], sys.argv[3]); print(\"0|%s|\" % \"\")\n"
                        "except ldap.LDAPError as e:\n    i = e.args[0]\n"
                        "    print(\"%s|%s|%s\" % (i.get(\"result\", -1), i.get(\"matched\", \"\"), i.get(\"info\", \"\")))\n' " +
                            proxy_.url() + " '" + dn + "' '" + password + "' 2>&1",
                        &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  e2e::Instance proxy_;
};

// The code of a modify with an empty change list as python3-ldap reports
// it, bound as the administrator at url (-1 when it says none).
int pythonEmptyModify(const std::string& url, const std::string& dn) {
  std::string out;
  wevtest::runCommand("/usr/bin/python3 -c 'import ldap, sys\nc = ldap.initialize(sys.argv[1])\n"
                      "c.simple_bind_s(\"cn=admin\", \"secret\")\ntry:\n    c.modify_s(sys.argv[2], []); print(0)\n"
                      "except ldap.LDAPError as e:\n    print(e.args[0].get(\"result\", -1))\n' " +
                          url + " '" + dn + "' 2>&1",
                      &out);
  return out.empty() ? -1 : atoi(out.c_str());
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The DNs of an LDIF text, in lower case, sorted.
std::vector<std::string> sortedDns(const std::string& ldif) {
  std::vector<std::string> found = dnsIn(ldif);
  std::sort(found.begin(), found.end());
  return found;
}

TEST(RelayStoreOverThreeServers, ThroughOrvslapdAsOneServer) {
  e2e::sandboxed("pxy-slapd", [](const std::string& dir, int) {
    ThreeServers s(dir);
    // A and B record every operation: a bind the proxy answers from its
    // cache leaves no password compare there.
    const std::string audits[] = {dir + "/pxa.audit", dir + "/pxb.audit"};
    for (int i : {A, B}) s.instance(i).extraArgs.insert(s.instance(i).extraArgs.end(), {"--audit", audits[i]});
    ASSERT_TRUE(s.start());
    const Accounts a;
    seed(s, a);
    if (::testing::Test::HasFatalFailure()) return;
    setenv("PROXY_GLOBAL_GROUP_PERIOD", "2", 1);
    ThroughOrvslapd p(dir, s);
    ASSERT_TRUE(p.start()) << p.instance().output();
    // The password the proxy binds to its servers with is stored encoded.
    const std::string conf = e2e::readFile(dir + "/pxp/wevslapd-pxp/etc/orvslapd.conf");
    EXPECT_NE(conf.find("orv-slapdProxyTargetUrl"), std::string::npos);
    EXPECT_EQ(conf.find("orv-slapdProxyPw: secret"), std::string::npos);

    // A subtree search finds the entries of both partitions once each, as
    // the servers hold them.
    int rc = 0;
    std::string out = p.tool("ldapsearch -LLL", "-b o=sample '(objectclass=person)' 1.1", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> direct;
    for (int i : {A, C}) for (const std::string& dn : s.dns(i, "o=sample", "sub", "(objectclass=person)")) direct.push_back(dn);
    std::sort(direct.begin(), direct.end());
    EXPECT_EQ(sortedDns(out), direct) << out;

    // A user's view is limited by each server's access rules as its own
    // would be there: what the servers show that identity directly
    // (proxied authorisation as their administrator), together.
    const std::string hidden1 = nameIn(1, "s") + ",o=sample", hidden2 = nameIn(2, "s") + ",o=sample";
    const std::string open = "dn: o=sample\nchangetype: modify\nadd: aclentry\naclentry: group:CN=ANYBODY:normal:rsc\n"
                             "-\nadd: aclpropagate\naclpropagate: TRUE\n\n";
    const std::string closed = "aclentry: access-id:CN=NOBODY,O=SAMPLE:normal:rsc\n";
    std::ofstream(dir + "/open.ldif") << open;
    for (int i : {A, B, C}) {
      s.tool(i, "ldapmodify", "-f " + dir + "/open.ldif", &rc);
      ASSERT_EQ(rc, 0) << i;
      const std::string hidden = person(i == C ? hidden2 : hidden1, "pw");
      ASSERT_TRUE(s.load(i, hidden.substr(0, hidden.size() - 1) + closed + "\n"));
    }
    const std::string who = "-D '" + a.far + "' -w f-secret";
    out = p.tool("ldapsearch -LLL", "-b o=sample '(objectclass=person)' 1.1", &rc, who);
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> view = sortedDns(out), directView;
    for (int i : {A, C}) {
      std::vector<std::string> found = sortedDns(s.tool(i, "ldapsearch -LLL", "-e '!authzid=dn:" + a.far +
                                                         "' -b o=sample '(objectclass=person)' 1.1"));
      directView.insert(directView.end(), found.begin(), found.end());
    }
    std::sort(directView.begin(), directView.end());
    EXPECT_EQ(view, directView) << out;
    for (const std::string& h : {hidden1, hidden2})
      EXPECT_EQ(std::count(view.begin(), view.end(), h), 0) << h;
    EXPECT_NE(std::count(view.begin(), view.end(), a.user), 0);
    const std::vector<std::string> all = sortedDns(p.tool("ldapsearch -LLL", "-b o=sample '(objectclass=person)' 1.1"));
    for (const std::string& h : {hidden1, hidden2}) EXPECT_EQ(std::count(all.begin(), all.end(), h), 1) << h;

    // Adds land in their partition; modify, rename, compare and delete
    // reach the entry where it is.
    const std::string in1 = nameIn(1, "new"), in2 = nameIn(2, "new");
    std::ofstream(dir + "/add.ldif") << person(in1 + ",o=sample", "x") + person(in2 + ",o=sample", "y");
    out = p.tool("ldapadd", "-f " + dir + "/add.ldif", &rc);
    ASSERT_EQ(rc, 0) << out;
    // Partition 1's add goes to one of its two servers (the group's write
    // server), never to C.
    EXPECT_EQ(s.dns(A, "o=sample", "sub", "(" + in1 + ")").size() + s.dns(B, "o=sample", "sub", "(" + in1 + ")").size(),
              1u);
    EXPECT_TRUE(s.dns(C, "o=sample", "sub", "(" + in1 + ")").empty());
    EXPECT_EQ(s.dns(C, "o=sample", "sub", "(" + in2 + ")").size(), 1u);
    EXPECT_TRUE(s.dns(A, "o=sample", "sub", "(" + in2 + ")").empty());
    std::ofstream(dir + "/modify.ldif") << "dn: " + in2 + ",o=sample\nchangetype: modify\nreplace: sn\nsn: changed\n\n";
    out = p.tool("ldapmodify", "-f " + dir + "/modify.ldif", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(s.tool(C, "ldapsearch -LLL", "-b '" + in2 + ",o=sample' -s base sn").find("sn: changed"), std::string::npos);
    p.tool("ldapcompare", "'" + in2 + ",o=sample' sn:changed", &rc);
    EXPECT_EQ(rc, 6);
    p.tool("ldapcompare", "'" + in2 + ",o=sample' sn:other", &rc);
    EXPECT_EQ(rc, 5);
    // An empty change list is the server's to answer, through the proxy as
    // directly: done on an entry that is there, 32 on one that is not.
    for (const auto& [dn, want] : {std::pair{in2 + ",o=sample", 0}, std::pair{nameIn(2, "missing") + ",o=sample", 32}}) {
      EXPECT_EQ(pythonEmptyModify(s.instance(C).url(), dn), want) << dn;
      EXPECT_EQ(pythonEmptyModify(p.instance().url(), dn), want) << dn << " through the proxy";
    }
    out = p.tool("ldapmodrdn", "'" + in1 + ",o=sample' cn=renamed1", &rc);
    // A new name may hash into the other partition: only a rename within
    // the partition is served.
    const bool samePartition = get_hash_value_from_dn("CN=RENAMED1,O=SAMPLE", "O=SAMPLE", 2) == 1;
    EXPECT_EQ(rc, samePartition ? 0 : 71) << out;
    const std::string renamed = samePartition ? "cn=renamed1,o=sample" : in1 + ",o=sample";
    out = p.tool("ldapdelete", "'" + renamed + "' '" + in2 + ",o=sample'", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(s.dns(C, "o=sample", "sub", "(" + in2 + ")").empty());

    // Binds: the back ends' verdicts, the locked account told apart.
    struct Case {
      const char* name;
      std::string dn, password;
      int want;
    } cases[] = {{"right password", a.user, "u-secret", 0},
                 {"in the other partition", a.far, "f-secret", 0},
                 {"wrong password", a.user, "wrong", 49},
                 {"unknown DN", "cn=nosuch,o=sample", "x", 49},
                 {"locked on the back end", a.locked, "l-secret", 53},
                 {"the administrator", "cn=admin", "secret", 0}};
    for (const Case& c : cases) {
      EXPECT_EQ(p.bind(c.dn, c.password), c.want) << c.name;
      EXPECT_EQ(p.pythonBind(c.dn, c.password), c.want) << c.name << " (python3-ldap)";
    }
    // A refused bind tells nothing of what was wrong: an unknown DN and a
    // wrong password get the same answer (no matched DN, no text), and a
    // bind the proxy answers itself names nobody in its text.
    const std::string unknown = p.pythonBindAnswer("cn=nosuch,o=sample", "x");
    EXPECT_EQ(unknown, p.pythonBindAnswer(a.user, "wrong"));
    EXPECT_EQ(unknown, "49||");
    // A bound user's requests carry its identity: it reads itself.
    out = p.tool("ldapsearch -LLL", "-b '" + a.far + "' -s base 1.1", &rc, "-D '" + a.far + "' -w f-secret");
    EXPECT_EQ(rc, 0) << out;
    // The global administration group's member binds; once the proxy has
    // it cached, with no compare of its password reaching a back end.
    EXPECT_EQ(p.bind("cn=gadmin,o=sample", "gag-secret"), 0);
    EXPECT_EQ(p.pythonBindAnswer("cn=gadmin,o=sample", "gag-secret"), "0||");
    auto compares = [&] {
      size_t n = 0;
      for (const std::string& audit : audits) n += count(lower(e2e::readFile(audit)), "\nentry: cn=gadmin,o=sample\n");
      return n;
    };
    EXPECT_TRUE(waitUntil([&] {
      const size_t before = compares();
      return p.bind("cn=gadmin,o=sample", "gag-secret") == 0 && compares() == before;
    }, 60));
    // So with the servers holding it gone, it still binds while a user
    // cannot.
    s.kill(A);
    s.kill(B);
    EXPECT_EQ(p.bind("cn=gadmin,o=sample", "gag-secret"), 0);
    EXPECT_NE(p.bind(a.user, "u-secret"), 0);  // 1, or 81 once the servers are known down
  });
}

// The answers the clients of proxy_clients.py wrote so far, in the order
// they came.
struct Answer {
  std::string op, code;
  int client;
  double at;  // seconds since the clients started
};
std::vector<Answer> answersIn(const std::string& path, int* clientsEnded = nullptr) {
  std::vector<Answer> out;
  std::istringstream in(e2e::readFile(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string first, op, code;
    int client = -1;
    l >> first >> op;
    if (first == "clients") {
      if (clientsEnded) *clientsEnded = atoi(op.c_str());
      continue;
    }
    if (l >> code >> client) out.push_back({op, code, client, atof(first.c_str())});
  }
  return out;
}

// Whether both searches and modifies succeeded after the first `from`
// answers.
bool bothServedAfter(const std::string& path, size_t from) {
  bool search = false, modify = false;
  std::vector<Answer> a = answersIn(path);
  for (size_t i = from; i < a.size(); ++i)
    if (a[i].code == "0") (a[i].op == "search" ? search : modify) = true;
  return search && modify;
}


// proxy_clients.py in the background: n clients on the DNs; stop() asks
// them to end and waits; a run that does not end is killed at the end.
class Clients {
 public:
  Clients(const std::string& dir, const std::string& url, int n, const std::vector<std::string>& dns,
          bool readsOnly = false)
      : stop_(dir + "/clients.stop"), out_(dir + "/clients.out"), log_(dir + "/clients.log") {
    std::vector<std::string> args = {WEV_PROXY_CLIENTS};
    if (readsOnly) args.push_back("--reads");
    args.insert(args.end(), {url, std::to_string(n), stop_, out_});
    args.insert(args.end(), dns.begin(), dns.end());
    pid_ = e2e::spawnPython(args, log_);
  }
  ~Clients() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool running() const { return pid_ > 0; }
  const std::string& out() const { return out_; }
  std::string log() const { return e2e::readFile(log_); }
  // false when they did not end within two minutes: a request hangs.
  bool stop() {
    std::ofstream(stop_).flush();
    bool ended = waitUntil([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 120);
    if (ended) pid_ = -1;
    return ended;
  }

 private:
  std::string stop_, out_, log_;
  pid_t pid_ = -1;
};

// Eight clients search and modify partition 1 through orvslapd while its
// servers go: A killed, B serves reads and writes; A back, served again;
// B killed, A serves; both gone, 1 at once, partition 2 still served.
// Every request gets 0 before the first kill. After a kill, 1 (the proxy's
// operations error for a server that went down under a request) only for
// the requests that met the killed server's connections: those on the
// wire when it died and those sent before the proxy found each connection
// closed, each client having one request out at a time: at most one a
// client for each of its two connections. Once both are gone, every
// request gets 1 but those answered before A died. None hangs, and no
// connection to the proxy is lost.
TEST(RelayStoreOverThreeServers, FailOverThroughOrvslapdWithEightClients) {
  e2e::sandboxed("pxy-failover", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    std::vector<std::string> dns;
    std::string ldif;
    for (int n = 0; n < 4; ++n) {
      dns.push_back(nameIn(1, "f" + std::to_string(n) + "x") + ",o=sample");
      ldif += person(dns.back(), "pw");
    }
    const std::string far = nameIn(2, "far") + ",o=sample";
    for (int i : {A, B}) ASSERT_TRUE(s.load(i, ldif));
    ASSERT_TRUE(s.load(C, person(far, "pw")));
    ThroughOrvslapd p(dir, s);
    ASSERT_TRUE(p.start()) << p.instance().output();

    constexpr int kClients = 8, kPool = 2;  // the pool size of each server (configFile)
    Clients clients(dir, p.instance().url(), kClients, dns);
    ASSERT_TRUE(clients.running());
    const std::string& out = clients.out();
    auto answered = [&] { return answersIn(out).size(); };
    ASSERT_TRUE(waitUntil([&] { return bothServedAfter(out, 0) && answered() > 100; })) << clients.log();

    // A, partition 1's write server, killed: B serves both.
    const std::string portA = "on port " + std::to_string(s.port(A)) + ".";
    const size_t connectedA = count(p.instance().output(), portA);
    const size_t beforeKillA = answered();
    s.kill(A);
    size_t from = answered();
    EXPECT_TRUE(waitUntil([&] { return bothServedAfter(out, from + 50); }));
    EXPECT_TRUE(waitUntil([&] { return p.instance().output().find("QMZPXY004E") != std::string::npos; }, 30))
        << p.instance().output();
    int rc = 0;
    std::ofstream(dir + "/one.ldif") << "dn: " + dns[0] + "\nchangetype: modify\nreplace: sn\nsn: on-b\n\n";
    std::string text = p.tool("ldapmodify", "-f " + dir + "/one.ldif", &rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(s.tool(B, "ldapsearch -LLL", "-b '" + dns[0] + "' -s base sn").find("sn: on-b"), std::string::npos);

    // A back: once the proxy has its connections again, B killed, A serves.
    ASSERT_TRUE(s.restart(A));
    EXPECT_TRUE(waitUntil([&] { return count(p.instance().output(), portA) > connectedA; }, 90))
        << p.instance().output();
    const size_t beforeKillB = answered();
    s.kill(B);
    from = answered();
    EXPECT_TRUE(waitUntil([&] { return bothServedAfter(out, from + 50); }));

    // A and B gone: partition 1 answers 1 at once, partition 2 serves.
    const size_t beforeBothGone = answered();
    s.kill(A);
    const std::string limited = "timeout " + std::to_string(60 * wevtest::timeScale()) + " ldapsearch";
    p.tool(limited, "-b '" + dns[1] + "' -s base 1.1", &rc);
    EXPECT_EQ(rc, 1);
    p.tool(limited, "-b '" + far + "' -s base 1.1", &rc);
    EXPECT_EQ(rc, 0);

    // Some answers after both went.
    const size_t afterBothGone = answered();
    EXPECT_TRUE(waitUntil([&] { return answered() >= afterBothGone + 50; }));
    ASSERT_TRUE(clients.stop()) << "a client hangs";
    int ended = -1;
    const std::vector<Answer> answers = answersIn(out, &ended);
    EXPECT_EQ(ended, kClients) << clients.log();
    // The answers of each phase: [first, last), by their codes.
    auto codesIn = [&](size_t first, size_t last) {
      std::map<std::string, int> codes;
      for (size_t i = first; i < last && i < answers.size(); ++i) ++codes[answers[i].code];
      return codes;
    };
    using Codes = std::map<std::string, int>;
    const Codes before = codesIn(0, beforeKillA), aGone = codesIn(beforeKillA, beforeKillB),
                bGone = codesIn(beforeKillB, beforeBothGone), bothGone = codesIn(beforeBothGone, answers.size());
    EXPECT_EQ(before, (Codes{{"0", static_cast<int>(beforeKillA)}}));
    for (const Codes* phase : {&aGone, &bGone, &bothGone})
      for (const auto& [code, n] : *phase) EXPECT_TRUE(code == "0" || code == "1") << code << ": " << n;
    // Which clients had which answer 1, by its place in its phase.
    auto onesIn = [&](size_t first, size_t last) {
      std::map<int, std::vector<size_t>> ones;
      for (size_t i = first; i < last && i < answers.size(); ++i)
        if (answers[i].code == "1") ones[answers[i].client].push_back(i - first);
      return ::testing::PrintToString(ones);
    };
    EXPECT_LE(aGone.count("1") ? aGone.at("1") : 0, kClients * kPool)
        << ::testing::PrintToString(aGone) << " " << onesIn(beforeKillA, beforeKillB);
    EXPECT_LE(bGone.count("1") ? bGone.at("1") : 0, kClients * kPool)
        << ::testing::PrintToString(bGone) << " " << onesIn(beforeKillB, beforeBothGone);
    // Both gone: a client's answers come before A died (0), then after
    // (1), never a 0 after a 1; and after the proxy said 1 to the tool,
    // every client's last answer is 1.
    std::map<int, std::string> last;
    for (size_t i = beforeBothGone; i < answers.size(); ++i) {
      const Answer& a = answers[i];
      EXPECT_FALSE(last[a.client] == "1" && a.code == "0") << "client " << a.client << ", answer " << i;
      last[a.client] = a.code;
    }
    for (size_t i = afterBothGone; i < answers.size(); ++i)
      EXPECT_EQ(last[answers[i].client], "1") << "client " << answers[i].client;
  });
}

// A server frozen with SIGSTOP stays connected but answers nothing. Its
// server group's partner serves the readers: a request unanswered past the
// response time-out (2 s here) is sent to the partner and the frozen
// server leaves the rotation. So every reading client is answered again
// within the time-out and a second, and none gets an error. Thawed, it
// is taken up again; then its partner killed: what was on the wire there
// is read again from the thawed one, still without an error.
TEST(RelayStoreOverThreeServers, FrozenAndKilledServersUnderEightReaders) {
  e2e::sandboxed("pxy-frozen", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    std::vector<std::string> dns;
    std::string ldif;
    for (int n = 0; n < 4; ++n) {
      dns.push_back(nameIn(1, "z" + std::to_string(n) + "x") + ",o=sample");
      ldif += person(dns.back(), "pw");
    }
    for (int i : {A, B}) ASSERT_TRUE(s.load(i, ldif));
    constexpr int kResponseTime = 2;
    setenv("PROXY_RESPONSE_TIME", std::to_string(kResponseTime).c_str(), 1);
    ThroughOrvslapd p(dir, s);
    const bool started = p.start();
    unsetenv("PROXY_RESPONSE_TIME");
    ASSERT_TRUE(started) << p.instance().output();

    constexpr int kClients = 8;
    Clients clients(dir, p.instance().url(), kClients, dns, true);
    ASSERT_TRUE(clients.running());
    const std::string& out = clients.out();
    auto answered = [&] { return answersIn(out).size(); };
    ASSERT_TRUE(waitUntil([&] { return answered() > 100; })) << clients.log();

    // A frozen; thawed in every way out of the test.
    const pid_t frozen = s.instance(A).serverPid();
    ASSERT_GT(frozen, 0);
    struct Thaw {
      pid_t pid;
      ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{frozen};
    const std::string portA = "on port " + std::to_string(s.port(A)) + ".";
    const size_t connectedA = count(p.instance().output(), portA);
    const size_t beforeStop = answered();
    ::kill(frozen, SIGSTOP);
    // Answers go on for several time-outs.
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitUntil([&] {
      return std::chrono::steady_clock::now() - stopped > std::chrono::seconds(4 * kResponseTime) &&
             answered() > beforeStop + 200;
    }, 120)) << clients.log();
    const size_t beforeThaw = answered();
    ::kill(frozen, SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return count(p.instance().output(), portA) > connectedA; }, 90))
        << p.instance().output();

    // B killed: A serves.
    const size_t beforeKill = answered();
    s.kill(B);
    EXPECT_TRUE(waitUntil([&] { return answered() > beforeKill + 300; }, 120)) << clients.log();
    ASSERT_TRUE(clients.stop()) << "a client hangs";
    int ended = -1;
    const std::vector<Answer> answers = answersIn(out, &ended);
    EXPECT_EQ(ended, kClients) << clients.log();
    std::map<std::string, int> codes;
    for (const Answer& a : answers) ++codes[a.code];
    EXPECT_EQ(codes, (std::map<std::string, int>{{"0", static_cast<int>(answers.size())}}));
    // While A was frozen, no client waited longer than the time-out and
    // a second between two answers.
    const double limit = (kResponseTime + 1) * wevtest::timeScale();
    std::map<int, double> last;
    for (size_t i = 0; i < beforeThaw && i < answers.size(); ++i) {
      const Answer& a = answers[i];
      if (i >= beforeStop && last.count(a.client)) {
        EXPECT_LE(a.at - last[a.client], limit) << "client " << a.client << ", answer " << i;
      }
      last[a.client] = a.at;
    }
    for (int k = 0; k < kClients; ++k)
      EXPECT_GT(std::count_if(answers.begin() + beforeStop, answers.begin() + beforeThaw,
                              [&](const Answer& a) { return a.client == k; }), 0) << k;
  });
}

// The established connections from the proxy to port, by local port.
std::set<std::string> sessionsTo(int port) {
  std::string out;
  wevtest::runCommand("ss -Htn state established dst 127.0.0.1:" + std::to_string(port) + " 2>&1", &out);
  std::set<std::string> locals;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string recvq, sendq, local;
    if (l >> recvq >> sendq >> local) locals.insert(local);
  }
  return locals;
}

// The back ends close idle connections after 10 s (their shortest idle
// time-out). With no probes to keep them busy, the proxy's pooled sessions
// are all closed while no client uses them; then a load through the proxy
// gets no error, and no server is reported down, none having gone.
TEST(RelayStoreOverThreeServers, SessionsClosedByTheIdleTimeOutAreReopened) {
  e2e::sandboxed("pxy-idle", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    // Written into each server's configuration file while it is down (the
    // front-end entry's class does not take it over LDAP).
    const char* names[] = {"pxa", "pxb", "pxc"};
    for (int i : {A, B, C}) {
      s.kill(i);
      const std::string conf = dir + "/" + names[i] + "/wevslapd-" + names[i] + "/etc/orvslapd.conf";
      std::string text = e2e::readFile(conf);
      const std::string entry = "dn: cn=Front End, cn=Configuration\n";
      const size_t at = text.find(entry);
      ASSERT_NE(at, std::string::npos) << text;
      text.insert(at + entry.size(), "orv-slapdIdleTimeOut: 10\n");
      std::ofstream(conf) << text;
      ASSERT_TRUE(s.restart(i));
    }
    std::vector<std::string> dns;
    std::string ldif1, ldif2;
    for (int n = 0; n < 3; ++n) {
      dns.push_back(nameIn(1, "i" + std::to_string(n) + "x") + ",o=sample");
      ldif1 += person(dns.back(), "pw");
      dns.push_back(nameIn(2, "i" + std::to_string(n) + "x") + ",o=sample");
      ldif2 += person(dns.back(), "pw");
    }
    for (int i : {A, B}) ASSERT_TRUE(s.load(i, ldif1));
    ASSERT_TRUE(s.load(C, ldif2));
    setenv("PROXY_RESPONSE_TIME", "0", 1);
    ThroughOrvslapd p(dir, s);
    const bool started = p.start();
    unsetenv("PROXY_RESPONSE_TIME");
    ASSERT_TRUE(started) << p.instance().output();

    constexpr int kClients = 8;
    auto load = [&](const std::string& name) {
      const std::string sub = dir + "/" + name;
      mkdir(sub.c_str(), 0755);
      Clients clients(sub, p.instance().url(), kClients, dns);
      EXPECT_TRUE(clients.running());
      EXPECT_TRUE(waitUntil([&] { return answersIn(clients.out()).size() > 300; })) << clients.log();
      EXPECT_TRUE(clients.stop()) << "a client hangs";
      int ended = -1;
      std::map<std::string, int> codes;
      for (const Answer& a : answersIn(clients.out(), &ended)) ++codes[a.op + " " + a.code];
      EXPECT_EQ(ended, kClients) << clients.log();
      for (const auto& [code, n] : codes) EXPECT_TRUE(code == "search 0" || code == "modify 0") << code << ": " << n;
    };
    load("before");
    // Every session the proxy had is closed by its server.
    std::set<std::string> before[3];
    for (int i : {A, B, C}) {
      before[i] = sessionsTo(s.port(i));
      EXPECT_FALSE(before[i].empty()) << i;
    }
    EXPECT_TRUE(waitUntil([&] {
      for (int i : {A, B, C})
        for (const std::string& local : sessionsTo(s.port(i)))
          if (before[i].count(local)) return false;
      return true;
    }, 120));
    load("after");
    EXPECT_EQ(p.instance().output().find("QMZPXY004E"), std::string::npos) << p.instance().output();
  });
}

// Two hundred clients through orvslapd over both partitions, until each
// has been served:
// every request one answer, 0; none hangs; the proxy stops cleanly, with
// nothing for the sanitizers to say (the sanitizer build runs this too).
TEST(RelayStoreOverThreeServers, TwoHundredClientsThroughOrvslapd) {
  e2e::sandboxed("pxy-clients", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    std::vector<std::string> dns;
    std::string ldif1, ldif2;
    for (int n = 0; n < 8; ++n) {
      dns.push_back(nameIn(1, "m" + std::to_string(n) + "x") + ",o=sample");
      ldif1 += person(dns.back(), "pw");
      dns.push_back(nameIn(2, "m" + std::to_string(n) + "x") + ",o=sample");
      ldif2 += person(dns.back(), "pw");
    }
    for (int i : {A, B}) ASSERT_TRUE(s.load(i, ldif1));
    ASSERT_TRUE(s.load(C, ldif2));
    ThroughOrvslapd p(dir, s);
    ASSERT_TRUE(p.start()) << p.instance().output();

    constexpr int kClients = 200;
    Clients clients(dir, p.instance().url(), kClients, dns);
    ASSERT_TRUE(clients.running());
    // Until every client has had answers to both its requests, and there
    // were more successes than clients of each.
    auto servedAll = [&] {
      std::set<int> searched, modified;
      int searches = 0, modifies = 0;
      for (const Answer& a : answersIn(clients.out())) {
        if (a.code != "0") continue;
        (a.op == "search" ? searched : modified).insert(a.client);
        ++(a.op == "search" ? searches : modifies);
      }
      return searched.size() == static_cast<size_t>(kClients) && modified.size() == static_cast<size_t>(kClients) &&
             searches > kClients && modifies > kClients;
    };
    EXPECT_TRUE(waitUntil(servedAll, 120)) << clients.log();
    ASSERT_TRUE(clients.stop()) << "a client hangs";
    int finished = -1;
    std::map<std::string, int> codes;
    for (const Answer& a : answersIn(clients.out(), &finished)) ++codes[a.op + " " + a.code];
    EXPECT_EQ(finished, kClients) << clients.log();
    EXPECT_GT(codes["search 0"], 200);
    EXPECT_GT(codes["modify 0"], 200);
    for (const auto& [what, n] : codes) EXPECT_EQ(what.substr(what.find(' ') + 1), "0") << what << ": " << n;
    EXPECT_EQ(p.instance().stop(), 0) << p.instance().output();
    const std::string output = p.instance().output();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
      EXPECT_EQ(output.find(report), std::string::npos) << output;
  });
}
