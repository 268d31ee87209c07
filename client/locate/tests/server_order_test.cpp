// Filtering, ordering and weighted spreading of found servers, and the
// search of the cache list.
#include "client/locate/locate_internal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace dirclient::locate;

namespace {

LDAPServerEntry *entry(const char *host, unsigned short prio, unsigned short weight) {
  LDAPServerEntry *e = newEntry();
  setText(&e->host, host);
  e->priority = prio;
  e->weight = weight;
  return e;
}

std::vector<std::string> hosts(const ServerList &l) {
  std::vector<std::string> h;
  for (LDAPServerEntry *e = l.head; e; e = e->next) {
    h.push_back(e->host);
    if (e->next) {
      EXPECT_EQ(e, e->next->prev); // links stay consistent
    }
  }
  return h;
}

TEST(ServerOrder, FilterKeepsSuffixesAtOrUnderTheDn) {
  struct {
    const char *filter, *suffix;
    int pass;
  } cases[] = {
      {"o=acme,c=us", "ou=x,o=acme,c=us", 1},
      {"o=acme,c=us", "o=acme,c=us", 1},
      {"o=acme,c=us", "c=us", 0},
      {" O=ACME , C=US ", "o=acme,c=us", 1},
      {"o=acme", "o=other", 0},
      {"o=acme", "o=acmex", 0},
      {nullptr, nullptr, 1},
      {nullptr, "o=acme", 1},
      {"o=acme", nullptr, 0},
      {"", "o=acme", 1},
      {"ou=x,o=acme", "o=acme", 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(c.pass, filterCmp(c.filter, c.suffix))
        << (c.filter ? c.filter : "null") << " / " << (c.suffix ? c.suffix : "null");
}

TEST(ServerOrder, InsertionKeepsPriorityAndArrivalOrder) {
  LocateState st;
  insertElement(st, entry("a5", 5, 0));
  insertElement(st, entry("b1", 1, 0));
  insertElement(st, entry("c5", 5, 0));
  insertElement(st, entry("d0", 0, 0));
  EXPECT_EQ((std::vector<std::string>{"d0", "b1", "a5", "c5"}), hosts(st.found));
  freeList(st.found);
}

// How often each host comes first over many spreadings of one group.
std::map<std::string, int> firstCounts(const std::vector<std::pair<const char *, int>> &group,
                                       int draws, std::vector<std::string> *lastOrder = nullptr) {
  LocateState st;
  st.rng.seed(20261221);
  std::map<std::string, int> first;
  for (int i = 0; i < draws; ++i) {
    for (auto &g : group)
      insertElement(st, entry(g.first, 7, static_cast<unsigned short>(g.second)));
    redistributeLoad(st);
    ++first[st.found.head->host];
    if (lastOrder)
      *lastOrder = hosts(st.found);
    EXPECT_EQ(group.size(), hosts(st.found).size());
    freeList(st.found);
  }
  return first;
}

TEST(ServerOrder, WeightsSpreadTheFirstChoice) {
  const int n = 8000;
  // Weights 1 and 3: three quarters of the orders start with the heavier.
  auto c = firstCounts({{"light", 1}, {"heavy", 3}}, n);
  EXPECT_NEAR(0.75, double(c["heavy"]) / n, 0.02);
  // Three servers, and weights whose sum does not fit in 16 bits.
  c = firstCounts({{"w1", 1}, {"w2", 2}, {"w7", 7}}, n);
  EXPECT_NEAR(0.1, double(c["w1"]) / n, 0.015);
  EXPECT_NEAR(0.2, double(c["w2"]) / n, 0.02);
  EXPECT_NEAR(0.7, double(c["w7"]) / n, 0.02);
  c = firstCounts({{"big", 40000}, {"small", 30000}}, n);
  EXPECT_NEAR(4.0 / 7, double(c["big"]) / n, 0.02);
}

TEST(ServerOrder, ZeroWeightsAndSingleServers) {
  std::vector<std::string> order;
  auto c = firstCounts({{"z1", 0}, {"z2", 0}}, 50, &order);
  EXPECT_EQ(50, c["z1"]); // no weights: arrival order
  EXPECT_EQ((std::vector<std::string>{"z1", "z2"}), order);
  c = firstCounts({{"zero", 0}, {"ten", 10}, {"zero2", 0}}, 200, &order);
  EXPECT_EQ(200, c["ten"]); // weighted ones first, zeros after in order
  EXPECT_EQ((std::vector<std::string>{"ten", "zero", "zero2"}), order);
  c = firstCounts({{"only", 5}}, 10);
  EXPECT_EQ(10, c["only"]);
}

TEST(ServerOrder, GroupsOfOnePriorityStayTogether) {
  LocateState st;
  const char *names[] = {"p2a", "p1a", "p2b", "p1b", "p3", "p1c"};
  unsigned short prios[] = {2, 1, 2, 1, 3, 1};
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 6; ++i)
      insertElement(st, entry(names[i], prios[i], static_cast<unsigned short>(i + 1)));
    redistributeLoad(st);
    std::vector<int> seen;
    for (LDAPServerEntry *e = st.found.head; e; e = e->next)
      seen.push_back(e->priority);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 2, 2, 3}), seen);
    freeList(st.found);
  }
}

TEST(ServerOrder, CacheSearchCopiesMatchingEntries) {
  LocateState st;
  struct {
    const char *service, *domain, *host, *suffix;
    unsigned short prio;
  } rows[] = {
      {"ldap", "example.com", "a", "o=acme", 3},  {"LDAP", "EXAMPLE.COM", "b", "ou=x,o=acme", 1},
      {"ldap", "example.org", "c", "o=acme", 0},  {"_ldap", "example.com", "d", "o=acme", 0},
      {"ldap", "example.com", "e", "o=other", 0}, {"ldap", "example.com", "f", nullptr, 0},
  };
  for (auto &r : rows) {
    LDAPServerEntry *e = entry(r.host, r.prio, 0);
    setText(&e->service, r.service);
    setText(&e->domain, r.domain);
    setText(&e->suffix, r.suffix);
    appendEntry(st.cache, e);
  }
  st.serviceName = "ldap";
  st.domain = "example.com";
  st.dnFilter = "o=acme";
  ASSERT_EQ(0, searchConf(st));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), hosts(st.result));
  EXPECT_STREQ("ou=x,o=acme", st.result.head->suffix);
  EXPECT_NE(st.cache.head->next, st.result.head); // copies, not the cache's own
  st.domain = "example.net";
  EXPECT_EQ(kNoServers, searchConf(st));
  freeList(st.result);
  freeList(st.cache);
}

} // namespace
