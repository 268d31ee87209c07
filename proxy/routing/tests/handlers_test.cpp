// The client-operation handlers over three of our servers: o=sample in two
// hashed partitions (1 on A and B, 2 on C) and ou=groups,o=sample, a
// partition of its own on C, each server loaded directly. What a client
// gets is what the host's senders were handed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/include/dnhash.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_audit.h"
#include "platform/host/include/srv_globals.h"
#include "proxy/routing/include/proxy_bind.h"
#include "proxy/routing/include/proxy_handlers.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_search.h"
#include "proxy/routing/tests/client_results.h"
#include "proxy/routing/tests/three_servers.h"

namespace {

using namespace ProxyBackend;
using namespace pxytest;

constexpr int A = 0, B = 1, C = 2;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first names "cn=<prefix><n>" below o=sample that land in partition
// index of two, in the server's lower case.
std::vector<std::string> namesIn(int index, const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int n = 0; static_cast<int>(names.size()) < count; ++n) {
    std::string rdn = "cn=" + prefix + std::to_string(n);
    if (get_hash_value_from_dn(upper(rdn + ",o=sample").c_str(), "O=SAMPLE", 2) == index) names.push_back(rdn);
  }
  return names;
}

std::string person(const std::string& rdn) {
  return "dn: " + rdn + ",o=sample\nobjectclass: top\nobjectclass: person\ncn: " + rdn.substr(3) + "\nsn: " +
         rdn.substr(3) + "\n\n";
}

class Bed {
 public:
  explicit Bed(const std::string& dir) : servers(dir) {}

  // Brings the servers up, loads them and builds the routing as the
  // configuration does.
  bool setUp() {
    if (!servers.start()) return false;
    p1 = namesIn(1, "u", 2);
    p2 = namesIn(2, "u", 3);
    group1 = namesIn(1, "grp", 1)[0];
    const std::string g1 = "cn=g1,ou=groups,o=sample";
    std::string one = person(p1[0]) + person(p1[1]) + "dn: " + group1 +
                      ",o=sample\nobjectclass: top\nobjectclass: groupOfNames\ncn: " + group1.substr(3) +
                      "\nmember: " + p1[0] + ",o=sample\n";
    std::string two = person(p2[0]) + person(p2[1]) + person(p2[2]) +
                      "dn: ou=groups,o=sample\nobjectclass: top\nobjectclass: organizationalUnit\nou: groups\n\n"
                      "dn: " + g1 + "\nobjectclass: top\nobjectclass: groupOfNames\ncn: g1\nmember: " + p1[0] +
                      ",o=sample\nmember: " + upper(p1[1]) + ",O=SAMPLE\nmember: " + p2[0] + ",o=sample\n";
    if (!servers.load(A, one) || !servers.load(B, one) || !servers.load(C, two)) return false;
    if (!servers.connect()) return false;
    EXPECT_EQ(router.createHashedPartition("O=SAMPLE", 2), 0);
    EXPECT_EQ(router.addHashedTarget("O=SAMPLE", 1, servers.server(A), false), 0);
    EXPECT_EQ(router.addHashedTarget("O=SAMPLE", 1, servers.server(B), false), 0);
    EXPECT_EQ(router.addHashedTarget("O=SAMPLE", 2, servers.server(C), false), 0);
    EXPECT_EQ(router.createHashedPartition("OU=GROUPS,O=SAMPLE", 1), 0);
    EXPECT_EQ(router.addHashedTarget("OU=GROUPS,O=SAMPLE", 1, servers.server(C), false), 0);
    conn = recordedConnection("CN=ADMIN", CONN_USER_PRIMARY_ADMIN);
    ClientResults::takeEntries();
    return !::testing::Test::HasFailure();
  }

  struct Answer {
    int rc;
    std::vector<ClientResults::Entry> entries;
  };
  Answer search(const std::string& base, int scope, const std::string& filter, std::vector<std::string> attrs = {},
                int sizeLimit = 0) {
    std::vector<char*> list;
    for (std::string& a : attrs) list.push_back(a.data());
    list.push_back(nullptr);
    Answer a;
    a.rc = runToEnd(new ProxySearch(router, conn.get(), nullptr), [&](ProxySearch& h) {
      h.doSearch(base.c_str(), scope, filter.c_str(), attrs.empty() ? nullptr : list.data(), false, nullptr, 0,
                 sizeLimit, 0);
    });
    a.entries = ClientResults::takeEntries();
    return a;
  }
  static std::vector<std::string> dnsOf(const Answer& a) {
    std::vector<std::string> dns;
    for (const ClientResults::Entry& e : a.entries) dns.push_back(lower(e.dn));
    return dns;
  }

  ThreeServers servers;
  ProxyRouter router;
  Ldap::RefPtr<Connection> conn;
  std::vector<std::string> p1, p2;
  std::string group1;
};

std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST(ProxiedHandlers, SearchesAndComparesOverThePartitions) {
  e2e::sandboxed("pxy-reads", [](const std::string& dir, int) {
    Bed bed(dir);
    ASSERT_TRUE(bed.setUp());

    // A subtree search is the union of the direct searches, each entry once.
    Bed::Answer all = bed.search("O=SAMPLE", 2, "(objectclass=*)");
    EXPECT_EQ(all.rc, 0);
    std::vector<std::string> direct = bed.servers.dns(A, "o=sample", "sub", "(objectclass=*)");
    for (const std::string& dn : bed.servers.dns(C, "o=sample", "sub", "(objectclass=*)")) direct.push_back(dn);
    std::vector<std::string> got = Bed::dnsOf(all);
    EXPECT_EQ(asSet(got), asSet(direct));
    EXPECT_EQ(got.size(), asSet(got).size()) << ::testing::PrintToString(got);

    // One level at o=sample: the partition base below it once.
    Bed::Answer level = bed.search("O=SAMPLE", 1, "(objectclass=*)");
    EXPECT_EQ(level.rc, 0);
    got = Bed::dnsOf(level);
    EXPECT_EQ(std::count(got.begin(), got.end(), "ou=groups,o=sample"), 1) << ::testing::PrintToString(got);
    EXPECT_EQ(std::count(got.begin(), got.end(), "o=sample"), 0) << ::testing::PrintToString(got);
    EXPECT_EQ(got.size(), 2u + 3u + 2u) << ::testing::PrintToString(got);  // persons, the two groups' parents

    struct Case {
      const char* name;
      std::string base;
      int scope;
      std::string filter;
      std::vector<std::string> attrs;
      int sizeLimit;
      int want;
      size_t entries;
    } cases[] = {
        // Five persons over two partitions, three wanted: the client hears
        // it got fewer.
        {"limit over partitions", "O=SAMPLE", 2, "(objectclass=person)", {}, 3, 4, 3},
        // One server alone runs into the limit.
        {"one server's limit", "OU=GROUPS,O=SAMPLE", 2, "(objectclass=*)", {}, 1, 4, 1},
        {"bad scope", "O=SAMPLE", 3, "(objectclass=*)", {}, 0, 1, 0},
        {"outside every partition", "O=ELSEWHERE", 2, "(objectclass=*)", {}, 0, 1, 0},
        {"all groups one level", "O=SAMPLE", 1, "(objectclass=*)", {"orv-allgroups"}, 0, 53, 0},
        {"all groups subtree", "O=SAMPLE", 2, "(objectclass=*)", {"cn", "orv-allGroups"}, 0, 53, 0},
        // The base does not match the filter: nothing to evaluate.
        {"all groups, filter not matching", upper(bed.p1[0]) + ",O=SAMPLE", 0, "(sn=nobody)", {"orv-allgroups"}, 0,
         0, 0},
    };
    for (const Case& c : cases) {
      Bed::Answer a = bed.search(c.base, c.scope, c.filter, c.attrs, c.sizeLimit);
      EXPECT_EQ(a.rc, c.want) << c.name;
      EXPECT_EQ(a.entries.size(), c.entries) << c.name;
    }

    // The groups of an entry of partition 1 on A (and B) and on C, each
    // once, though C names the entry in another case and is asked twice.
    Bed::Answer groups = bed.search(upper(bed.p1[1]) + ",O=SAMPLE", 0, "(objectclass=*)", {"orv-allgroups"});
    EXPECT_EQ(groups.rc, 0);
    ASSERT_EQ(groups.entries.size(), 1u);
    std::vector<std::string> values;
    for (const std::string& v : groups.entries[0].allGroups) values.push_back(lower(v));
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"cn=g1,ou=groups,o=sample"})) << ::testing::PrintToString(values);
    groups = bed.search(upper(bed.p1[0]) + ",O=SAMPLE", 0, "(objectclass=*)", {"orv-allgroups", "cn"});
    EXPECT_EQ(groups.rc, 0);
    ASSERT_EQ(groups.entries.size(), 1u);
    values.clear();
    for (const std::string& v : groups.entries[0].allGroups) values.push_back(lower(v));
    std::sort(values.begin(), values.end());
    std::vector<std::string> both = {bed.group1 + ",o=sample", "cn=g1,ou=groups,o=sample"};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(values, both)
        << ::testing::PrintToString(values);
    // In no group: the entry without the attribute.
    groups = bed.search(upper(bed.p2[2]) + ",O=SAMPLE", 0, "(objectclass=*)", {"orv-allgroups"});
    EXPECT_EQ(groups.rc, 0);
    ASSERT_EQ(groups.entries.size(), 1u);
    EXPECT_TRUE(groups.entries[0].allGroups.empty());

    // Compares: true, false, and a missing entry (message 20).
    testing::internal::CaptureStderr();
    struct Compare {
      std::string dn;
      const char* value;
      int want;
    } compares[] = {{upper(bed.p1[0]) + ",O=SAMPLE", "", 6},
                    {upper(bed.p2[0]) + ",O=SAMPLE", "other", 5},
                    {"CN=NOSUCH,O=SAMPLE", "x", 32}};
    compares[0].value = bed.p1[0].c_str() + 3;
    for (const Compare& c : compares)
      EXPECT_EQ(runToEnd(new ProxyCompare(bed.router, bed.conn.get(), nullptr),
                         [&](ProxyCompare& h) { h.doCompare(c.dn.c_str(), "sn", c.value); }),
                c.want)
          << c.dn;
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("QMZPXY020E The entry CN=NOSUCH,O=SAMPLE to compare does not exist."), std::string::npos)
        << printed;
  });
}

ldapmod replace(char* type, char** values) {
  ldapmod mod{};
  mod.mod_op = LDAP_MOD_REPLACE;
  mod.mod_type = type;
  mod.mod_values = values;
  return mod;
}

TEST(ProxiedHandlers, UpdatesAndTheGroupReferences) {
  e2e::sandboxed("pxy-updates", [](const std::string& dir, int) {
    Bed bed(dir);
    ASSERT_TRUE(bed.setUp());
    ThreeServers& s = bed.servers;
    const std::string member1 = upper(bed.p1[1]) + ",O=SAMPLE";
    testing::internal::CaptureStderr();

    // Modifies: the holder changes; a missing entry 32 (message 22); the
    // base split over two partitions 53, nothing changed anywhere.
    char sn[] = "sn", description[] = "description", after[] = "after";
    char* values[] = {after, nullptr};
    ldapmod mod = replace(sn, values);
    EXPECT_EQ(runToEnd(new ProxyModify(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyModify& h) { h.doModify(member1.c_str(), &mod); }),
              0);
    EXPECT_NE(s.tool(A, "ldapsearch -LLL", "-b " + bed.p1[1] + ",o=sample -s base sn").find("sn: after\n"),
              std::string::npos);
    EXPECT_EQ(runToEnd(new ProxyModify(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyModify& h) { h.doModify("CN=NOSUCH,O=SAMPLE", &mod); }),
              32);
    ldapmod split = replace(description, values);
    EXPECT_EQ(runToEnd(new ProxyModify(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyModify& h) { h.doModify("O=SAMPLE", &split); }),
              53);
    for (int i : {A, B, C})
      EXPECT_EQ(s.tool(i, "ldapsearch -LLL", "-b o=sample -s base description").find("description:"),
                std::string::npos);

    // Deletes: the leaf goes and the group on C no longer names it; a
    // missing entry 32 (message 21); a partition base 53.
    EXPECT_EQ(runToEnd(new ProxyDelete(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyDelete& h) { h.doDelete(member1.c_str()); }),
              0);
    EXPECT_TRUE(s.dns(A, "o=sample", "sub", "(cn=" + bed.p1[1].substr(3) + ")").empty());
    std::string group = lower(s.tool(C, "ldapsearch -LLL", "-b cn=g1,ou=groups,o=sample -s base member"));
    EXPECT_EQ(group.find("member: " + bed.p1[1]), std::string::npos) << group;
    EXPECT_NE(group.find("member: " + bed.p1[0] + ",o=sample"), std::string::npos) << group;
    EXPECT_EQ(runToEnd(new ProxyDelete(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyDelete& h) { h.doDelete("CN=NOSUCH,O=SAMPLE"); }),
              32);
    EXPECT_EQ(runToEnd(new ProxyDelete(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyDelete& h) { h.doDelete("O=SAMPLE"); }),
              53);

    // Renames: within partition 2 the group on C names the new DN; into
    // partition 1 71 (message 18), nothing sent; a partition base 53.
    const std::string from = upper(bed.p2[0]) + ",O=SAMPLE";
    std::string same, other;
    for (const std::string& n : namesIn(2, "r", 1)) same = n;
    for (const std::string& n : namesIn(1, "r", 1)) other = n;
    EXPECT_EQ(runToEnd(new ProxyModRdn(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyModRdn& h) { h.doModRdn((bed.p2[1] + ",o=sample").c_str(), other.c_str(), nullptr); }),
              71);
    EXPECT_EQ(s.dns(C, "o=sample", "sub", "(" + bed.p2[1] + ")").size(), 1u);
    EXPECT_EQ(runToEnd(new ProxyModRdn(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyModRdn& h) { h.doModRdn(from.c_str(), same.c_str(), nullptr); }),
              0);
    group = lower(s.tool(C, "ldapsearch -LLL", "-b cn=g1,ou=groups,o=sample -s base member"));
    EXPECT_NE(group.find("member: " + same + ",o=sample"), std::string::npos) << group;
    EXPECT_EQ(group.find("member: " + bed.p2[0]), std::string::npos) << group;
    EXPECT_EQ(runToEnd(new ProxyModRdn(bed.router, bed.conn.get(), nullptr),
                       [&](ProxyModRdn& h) { h.doModRdn("OU=GROUPS,O=SAMPLE", "ou=teams", nullptr); }),
              53);

    std::string printed = testing::internal::GetCapturedStderr();
    for (const char* m : {"QMZPXY022E The entry CN=NOSUCH,O=SAMPLE to modify does not exist.",
                          "QMZPXY021E The entry CN=NOSUCH,O=SAMPLE to delete does not exist.", "QMZPXY018E The entry "})
      EXPECT_NE(printed.find(m), std::string::npos) << m << "\n" << printed;
  });
}

// A client connection's groups, in lower case and sorted.
std::vector<std::string> groupsOf(Connection* conn) {
  std::vector<std::string> out;
  for (ConnListNode* n = conn->c_groupList; n; n = n->next) out.push_back(lower(static_cast<char*>(n->item)));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProxiedHandlers, BindsAndAdds) {
  e2e::sandboxed("pxy-bind-add", [](const std::string& dir, int) {
    Bed bed(dir);
    ASSERT_TRUE(bed.setUp());
    ThreeServers& s = bed.servers;
    const std::string user = bed.p1[0] + ",o=sample";
    for (int i : {A, B}) {
      int rc = 0;
      std::string out = s.tool(i, "printf 'dn: " + user + "\\nchangetype: modify\\nadd: userpassword\\n"
                                  "userpassword: u-secret\\n' | ldapmodify", "", &rc);
      ASSERT_EQ(rc, 0) << out;
    }
    testing::internal::CaptureStderr();

    // The right password: the DN and the user's groups on the connection,
    // and no groups of an earlier identity lost on the way.
    Ldap::RefPtr<Connection> conn = recordedConnection("CN=ANYBODY", 0);
    EXPECT_EQ(runToEnd(new ProxyBind(bed.router, conn.get(), nullptr),
                       [&](ProxyBind& h) { h.doBind(upper(user).c_str(), "u-secret"); }),
              0);
    EXPECT_STRCASEEQ(conn->c_dn, user.c_str());
    std::vector<std::string> both = {bed.group1 + ",o=sample", "cn=g1,ou=groups,o=sample"};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(groupsOf(conn.get()), both) << ::testing::PrintToString(groupsOf(conn.get()));

    // Refusals leave the connection's identity as it was.
    struct Case {
      const char* name;
      std::string dn;
      const char* password;
      int want;
    } cases[] = {{"wrong password", upper(user), "wrong", 49},
                 {"empty password", upper(user), "", 49},
                 {"no such entry", "CN=NOSUCH,O=SAMPLE", "x", 49},
                 {"no password stored", upper(bed.p1[1]) + ",O=SAMPLE", "x", 49},
                 {"outside every partition", "CN=X,O=ELSEWHERE", "x", 1}};
    for (const Case& c : cases) {
      Ldap::RefPtr<Connection> other = recordedConnection("CN=ANYBODY", 0);
      EXPECT_EQ(runToEnd(new ProxyBind(bed.router, other.get(), nullptr),
                         [&](ProxyBind& h) { h.doBind(c.dn.c_str(), c.password); }),
                c.want)
          << c.name;
      EXPECT_STREQ(other->c_dn, "CN=ANYBODY") << c.name;
      EXPECT_EQ(other->c_groupList, nullptr) << c.name;
    }

    // Adds land in their partition only; an existing entry 68 (message
    // 24); the base split over two partitions 53; outside 1.
    const std::string in1 = namesIn(1, "new", 1)[0], in2 = namesIn(2, "new", 1)[0];
    for (const std::string& rdn : {in1, in2}) {
      entry* e = str2entry(person(rdn).c_str(), 0, 0);
      ASSERT_NE(e, nullptr);
      const std::string dn = rdn + ",o=sample";
      EXPECT_EQ(runToEnd(new ProxyAdd(bed.router, bed.conn.get(), nullptr),
                         [&](ProxyAdd& h) { h.doAdd(dn.c_str(), e); }),
                0)
          << dn;
      EXPECT_EQ(runToEnd(new ProxyAdd(bed.router, bed.conn.get(), nullptr),
                         [&](ProxyAdd& h) { h.doAdd(dn.c_str(), e); }),
                68)
          << dn;
      slapi_entry_free(e);
    }
    const std::string f1 = "(" + in1 + ")", f2 = "(" + in2 + ")";
    EXPECT_EQ(s.dns(A, "o=sample", "sub", f1).size() + s.dns(B, "o=sample", "sub", f1).size(), 1u);
    EXPECT_TRUE(s.dns(C, "o=sample", "sub", f1).empty());
    EXPECT_EQ(s.dns(C, "o=sample", "sub", f2).size(), 1u);
    EXPECT_TRUE(s.dns(A, "o=sample", "sub", f2).empty());
    EXPECT_TRUE(s.dns(B, "o=sample", "sub", f2).empty());
    struct Refused {
      const char* text;
      int want;
    } refused[] = {{"dn: o=sample\nobjectclass: top\nobjectclass: organization\no: sample\n", 53},
                   {"dn: cn=x,o=elsewhere\nobjectclass: top\nobjectclass: person\ncn: x\nsn: x\n", 1}};
    for (const Refused& r : refused) {
      entry* e = str2entry(r.text, 0, 0);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(runToEnd(new ProxyAdd(bed.router, bed.conn.get(), nullptr),
                         [&](ProxyAdd& h) { h.doAdd(slapi_entry_get_dn(e), e); }),
                r.want)
          << r.text;
      slapi_entry_free(e);
    }
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("QMZPXY024E The entry " + in1 + ",o=sample already exists."), std::string::npos) << printed;
    EXPECT_EQ(printed.find("u-secret"), std::string::npos);
  });
}

// A user limited by the back ends' access control sees through the proxy
// what it sees bound to them itself: the proxy acts for it, not with its
// own rights.
TEST(ProxiedHandlers, AUserSeesThroughTheProxyWhatItSeesDirectly) {
  e2e::sandboxed("pxy-acl", [](const std::string& dir, int) {
    Bed bed(dir);
    ASSERT_TRUE(bed.setUp());
    const std::string user = bed.p1[0] + ",o=sample", hidden = namesIn(1, "h", 1)[0] + ",o=sample";
    // The user may log on; one entry of its partition only the
    // administrator reads.
    const std::string ldif = "dn: " + user + "\nchangetype: modify\nadd: userpassword\nuserpassword: u-secret\n\n" +
                             "dn: " + hidden + "\nchangetype: add\nobjectclass: top\nobjectclass: person\ncn: " +
                             hidden.substr(3, hidden.find(',') - 3) + "\nsn: h\naclentry: access-id:CN=ADMIN:normal:rsc\n" +
                             "aclpropagate: TRUE\n";
    for (int i : {A, B}) {
      int rc = 0;
      std::string out = bed.servers.tool(i, "printf '" + ldif + "' | ldapmodify", "", &rc);
      ASSERT_EQ(rc, 0) << out;
    }
    bed.conn = recordedConnection(upper(user).c_str(), 0);
    for (const auto& [base, visible] : std::vector<std::pair<std::string, bool>>{{hidden, false}, {user, true}}) {
      std::string out;
      wevtest::runCommand("ldapsearch -x -LLL -H " + bed.servers.instance(A).url() + " -D '" + user +
                              "' -w u-secret -b '" + base + "' -s base 1.1 2>&1",
                          &out);
      const bool direct = out.find("dn: ") != std::string::npos;
      EXPECT_EQ(direct, visible) << base << "\n" << out;
      Bed::Answer proxied = bed.search(upper(base), 0, "(objectclass=*)");
      EXPECT_EQ(!proxied.entries.empty(), direct) << base << "\n" << out;
    }
    // The administrator sees the hidden entry both ways.
    bed.conn = recordedConnection("CN=ADMIN", CONN_USER_PRIMARY_ADMIN);
    EXPECT_EQ(bed.search(upper(hidden), 0, "(objectclass=*)").entries.size(), 1u);
  });
}

// What the host's audit plug-ins were handed: each record's operation,
// result code and unique ID.
struct AuditSeen {
  int operation;
  int rc;
  std::string uniqueId;
};
std::mutex g_auditLock;
std::vector<AuditSeen> g_audit;

void auditSink(const audit_data* d) {
  if (d->type != AUDIT_DATA_RECORD) return;
  const auto* r = static_cast<const audit_record*>(d->data);
  std::lock_guard<std::mutex> l(g_auditLock);
  g_audit.push_back({r->operation, r->resultCode, r->uniqueId ? r->uniqueId : ""});
}

std::vector<AuditSeen> takeAudit() {
  std::lock_guard<std::mutex> l(g_auditLock);
  std::vector<AuditSeen> out;
  out.swap(g_audit);
  return out;
}

// Each client operation, answered or refused before anything is sent,
// gives its client one result and leaves one audit record with that
// result; one that reached the back ends carries the unique ID its
// requests' audit control named.
TEST(ProxiedHandlers, EachOperationOneResultAndOneAuditRecord) {
  Slapi_Plugin* plugin = newPlugin(SLAPI_PLUGIN_AUDIT, WEV_TESTBE_PATH, "testbe_audit_init", 0, nullptr);
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(insertAuditPlugin(audit_backend, plugin), 0);
  auto setSink = reinterpret_cast<void (*)(void (*)(const audit_data*))>(
      dlsym(plugin->plg_handle, "testbe_set_audit_sink"));
  ASSERT_NE(setSink, nullptr);
  setSink(auditSink);
  e2e::sandboxed("pxy-audit", [](const std::string& dir, int) {
    Bed bed(dir);
    ASSERT_TRUE(bed.setUp());
    Connection* conn = bed.conn.get();
    conn->c_connid = 40;
    conn->c_starttime = 1700000000;
    conn->c_sb.sb_sd = 17;
    ProxyRouter& router = bed.router;
    const std::string in1 = upper(bed.p1[0]) + ",O=SAMPLE", leaf = upper(bed.p2[2]) + ",O=SAMPLE";
    const std::string renamed = upper(bed.p2[1]) + ",O=SAMPLE", newRdn = namesIn(2, "a", 1)[0],
                      across = namesIn(1, "a", 1)[0];
    char sn[] = "sn", value[] = "audited";
    char* values[] = {value, nullptr};
    ldapmod mod = replace(sn, values);
    using Run = std::function<int(Operation*)>;
    auto search = [&](const std::string& base, int scope, std::vector<std::string> attrs, int limit) -> Run {
      return [&router, conn, base, scope, attrs, limit](Operation* op) mutable {
        std::vector<char*> list;
        for (std::string& a : attrs) list.push_back(a.data());
        list.push_back(nullptr);
        return runToEnd(new ProxySearch(router, conn, op), [&](ProxySearch& h) {
          h.doSearch(base.c_str(), scope, "(objectclass=*)", attrs.empty() ? nullptr : list.data(), false, nullptr, 0,
                     limit, 0);
        });
      };
    };
    auto compare = [&](const std::string& dn, const std::string& v) -> Run {
      return [&router, conn, dn, v](Operation* op) {
        return runToEnd(new ProxyCompare(router, conn, op),
                        [&](ProxyCompare& h) { h.doCompare(dn.c_str(), "sn", v.c_str()); });
      };
    };
    auto modify = [&](const std::string& dn) -> Run {
      return [&router, conn, dn, &mod](Operation* op) {
        return runToEnd(new ProxyModify(router, conn, op), [&](ProxyModify& h) { h.doModify(dn.c_str(), &mod); });
      };
    };
    auto remove = [&](const std::string& dn) -> Run {
      return [&router, conn, dn](Operation* op) {
        return runToEnd(new ProxyDelete(router, conn, op), [&](ProxyDelete& h) { h.doDelete(dn.c_str()); });
      };
    };
    auto rename = [&](const std::string& dn, const std::string& rdn) -> Run {
      return [&router, conn, dn, rdn](Operation* op) {
        return runToEnd(new ProxyModRdn(router, conn, op),
                        [&](ProxyModRdn& h) { h.doModRdn(dn.c_str(), rdn.c_str(), nullptr); });
      };
    };
    struct Case {
      const char* name;
      int kind;
      Run run;
      int want;
      bool sent;  // requests went to the back ends
    } cases[] = {
        {"subtree search", AUDIT_OP_SEARCH, search("O=SAMPLE", 2, {}, 0), 0, true},
        {"search over the limit", AUDIT_OP_SEARCH, search("O=SAMPLE", 2, {}, 3), 4, true},
        {"search of the groups", AUDIT_OP_SEARCH, search(in1, 0, {"orv-allgroups"}, 0), 0, true},
        {"search outside", AUDIT_OP_SEARCH, search("O=ELSEWHERE", 2, {}, 0), 1, false},
        {"compare", AUDIT_OP_COMPARE, compare(in1, bed.p1[0].substr(3)), 6, true},
        {"compare of nothing", AUDIT_OP_COMPARE, compare("CN=NOSUCH,O=SAMPLE", "x"), 32, true},
        {"modify", AUDIT_OP_MODIFY, modify(in1), 0, true},
        {"modify of a split base", AUDIT_OP_MODIFY, modify("O=SAMPLE"), 53, false},
        {"delete", AUDIT_OP_DELETE, remove(leaf), 0, true},
        {"delete of nothing", AUDIT_OP_DELETE, remove("CN=NOSUCH,O=SAMPLE"), 32, true},
        {"rename", AUDIT_OP_MODIFYDN, rename(renamed, newRdn), 0, true},
        {"rename across partitions", AUDIT_OP_MODIFYDN, rename(upper(bed.p2[0]) + ",O=SAMPLE", across), 71, false},
    };
    testing::internal::CaptureStderr();
    takeAudit();
    long completed = 0;
    for (const Case& c : cases) {
      // The host's operation with the record its front end left pending;
      // on another connection's number, so that the test's connection
      // keeps its operation list.
      Ldap::RefPtr<Operation> op(new Operation);
      op->o_connid = conn->c_connid + 1;
      conn->c_ops_completed = ++completed;
      audit_record* record = nullptr;
      ASSERT_EQ(audit_init_header(conn, op.get(), &record, nullptr, c.kind, 0, 0), 0) << c.name;
      EXPECT_EQ(c.run(op.get()), c.want) << c.name;
      EXPECT_EQ(op->o_audit_pending, nullptr) << c.name;
      std::vector<AuditSeen> seen = takeAudit();
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(seen[0].operation, c.kind) << c.name;
      EXPECT_EQ(seen[0].rc, c.want) << c.name;
      const std::string id = std::string(g_serverId ? g_serverId : "") + "#1700000000:17#" + std::to_string(completed);
      EXPECT_EQ(seen[0].uniqueId, c.sent ? id : "") << c.name;
    }
    testing::internal::GetCapturedStderr();
  });
  setSink(nullptr);
  slapi_plugins_release(audit_backend, 1);
}

}  // namespace
