// The host's list template, referrals and change lists.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srvutil.h"

namespace {

struct Counted {
  static int live;
  Counted() { ++live; }
  virtual ~Counted() { --live; }
};
int Counted::live = 0;

TEST(HostList, OrderRemoveAndOwnership) {
  List<Counted*> list(0);
  Counted* items[3] = {new Counted, new Counted, new Counted};
  for (Counted* c : items) EXPECT_EQ(list.add(c), 0);
  EXPECT_EQ(list.countEntries(), 3u);
  // Remove the middle node: the ends stay, the item survives.
  EXPECT_EQ(list.remove(list.m_first->m_next), 0);
  EXPECT_EQ(list.remove(nullptr), 32);
  EXPECT_EQ(list.m_first->m_item, items[0]);
  EXPECT_EQ(list.m_last->m_item, items[2]);
  EXPECT_EQ(list.m_first->m_next, list.m_last);
  EXPECT_EQ(list.m_last->m_prev, list.m_first);
  EXPECT_EQ(Counted::live, 3);
  delete items[1];
  EXPECT_EQ(list.pop_top(), items[0]);
  delete items[0];
  list.clear(true);  // deletes the last item with its node
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(list.m_first, nullptr);
  EXPECT_EQ(list.m_last, nullptr);
  EXPECT_EQ(list.pop_top(), nullptr);  // a plain list does not wait
}

TEST(HostList, WaitingListWakesTheTaker) {
  List<int*> list(1);
  int value = 7;
  int* got = nullptr;
  std::thread taker([&] { got = list.pop_top(); });
  list.add(&value);
  taker.join();
  EXPECT_EQ(got, &value);
}

TEST(HostList, AutoDeleteReplacesAndTakes) {
  {
    AutoDelete<Counted> guard(new Counted);
    guard.reset(new Counted);
    EXPECT_EQ(Counted::live, 1);
    Counted* kept = guard.take();
    EXPECT_EQ(guard.get(), nullptr);
    delete kept;
    guard.reset(new Counted);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(HostList, OnlyClearTrueDeletesItems) {
  // One row per way of emptying a list: whether the items survive it.
  struct Case {
    const char* what;
    void (*empty)(List<Counted*>*&);
    bool itemsDeleted;
  } cases[] = {
      {"clear(true)", [](List<Counted*>*& l) { l->clear(true); }, true},
      {"clear(false)", [](List<Counted*>*& l) { l->clear(false); }, false},
      {"destructor", [](List<Counted*>*& l) { delete l; l = nullptr; }, false},
      {"init()", [](List<Counted*>*& l) { l->init(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counted* items[2] = {new Counted, new Counted};
    auto* list = new List<Counted*>(0);
    for (Counted* item : items) list->add(item);
    list->addNoLock(nullptr);  // a null item is skipped, not deleted
    c.empty(list);
    EXPECT_EQ(Counted::live, c.itemsDeleted ? 0 : 2);
    if (list) {
      EXPECT_EQ(list->countEntries(), 0u);
      EXPECT_EQ(list->m_first, nullptr);
      EXPECT_EQ(list->m_last, nullptr);
      EXPECT_EQ(list->add(items[0]), 0);  // still usable
      list->clear(false);
      delete list;
    }
    if (!c.itemsDeleted)
      for (Counted* item : items) delete item;
    ASSERT_EQ(Counted::live, 0);
  }
  List<Counted*> list(0);
  EXPECT_EQ(list.removeNoLock(nullptr), 32);
}

struct Element {
  static int destroyed;
  ~Element() { ++destroyed; }
};
int Element::destroyed = 0;

TEST(HostList, AutoDeleteKeepsItsOwnPointerAndDeletesArraysWhole) {
  {
    AutoDelete<Counted> guard(new Counted);
    guard.reset(guard.get());  // the same pointer: nothing deleted
    EXPECT_EQ(Counted::live, 1);
    EXPECT_NE(guard.get(), nullptr);
  }
  EXPECT_EQ(Counted::live, 0);
  {
    AutoDelete<Element> array(new Element[4], true);
  }
  EXPECT_EQ(Element::destroyed, 4);
}

TEST(ReferralUrl, ParseNormalizeAndRender) {
  struct Case {
    const char* url;
    const char* dn;        // rendering DN (null: the URL's own)
    int scope;
    const char* filter;    // null: none given
    const char* ndn;       // expected normalised DN (null: none)
    const char* text;
  } cases[] = {
      {"ldap://h:389/o=Acme", nullptr, -1, nullptr, "O=ACME", "ldap://h:389/o=Acme"},
      {"ldap://h/ou=Sales, o=Acme", "cn=x,ou=sales,o=acme", -1, nullptr, "OU=SALES,O=ACME",
       "ldap://h/cn=x,ou=sales,o=acme"},
      {"ldap://h:1389/o=x??sub", nullptr, 0, nullptr, "O=X", "ldap://h:1389/o=x??base"},
      {"ldap://h/o=x", "o=x", 1, "(cn=a b)" /* normalised by the parser */, "O=X", "ldap://h/o=x??one?(cn=A%20B)"},
      {"ldaps://[::1]:636/o=x?cn,sn", nullptr, -1, nullptr, "O=X", "ldaps://[::1]:636/o=x?cn,sn"},
      {"ldap://h", nullptr, -1, nullptr, nullptr, "ldap://h/"},
      {"ldap://h/", "cn=a?b", -1, nullptr, nullptr, "ldap://h/cn=a%3Fb"},
      {"ldap:///o=x", nullptr, 2, nullptr, "O=X", "ldap:///o=x??sub"},
  };
  for (const Case& c : cases) {
    Referral r;
    ASSERT_EQ(r.parse(c.url, true), 0) << c.url;
    EXPECT_STREQ(r.url, c.url);
    if (c.ndn)
      EXPECT_STREQ(r.dn, c.ndn) << c.url;
    else
      EXPECT_EQ(r.dn, nullptr) << c.url;
    filter* f = c.filter ? slapi_str2filter(c.filter) : nullptr;
    char* text = r.toString(c.dn, c.scope, f, LDAP_FILTER_AND);
    ASSERT_NE(text, nullptr) << c.url;
    EXPECT_STREQ(text, c.text) << c.url;
    free(text);
    filter_free(f);
  }
}

TEST(ReferralUrl, Errors) {
  Referral r;
  EXPECT_NE(r.parse("http://h/o=x", true), 0);
  EXPECT_EQ(r.desc, nullptr);
  EXPECT_EQ(r.parse("ldap://h/cn=a\\00b", true), SRV_LDAP_INVALID_DN_SYNTAX);
  // Without normalising the same URL is kept as written.
  Referral k;
  EXPECT_EQ(k.parse("ldap://h/cn=a\\00b", false), 0);
  EXPECT_EQ(k.normalize(), SRV_LDAP_INVALID_DN_SYNTAX);
  EXPECT_EQ(k.dn, nullptr);
  Referral none;
  EXPECT_EQ(none.toString(nullptr, -1, nullptr, 0), nullptr);
  EXPECT_EQ(none.normalize(), 89);
  EXPECT_EQ(none.copyDesc(nullptr, false), 89);
}

TEST(ReferralUrl, FilterChainsAndEscapes) {
  Referral r;
  ASSERT_EQ(r.parse("ldap://h/o=x", true), 0);
  struct Case {
    const char* first;
    const char* second;  // null: a single filter
    int tag;
    const char* text;
  } cases[] = {
      {"(cn=a\\2ab)", nullptr, LDAP_FILTER_AND, "ldap://h/o=x??" "?(cn=A%5C2aB)"},
      {"(sn=*x*y*)", nullptr, LDAP_FILTER_AND, "ldap://h/o=x??" "?(sn=*X*Y*)"},
      {"(!(objectclass=*))", nullptr, LDAP_FILTER_AND, "ldap://h/o=x??" "?(!(objectclass=*))"},
      {"(a>=1)", "(b<=2)", LDAP_FILTER_OR, "ldap://h/o=x??" "?(%7C(a%3E=1)(b%3C=2))"},
      {"(a~=x)", "(b=y)", LDAP_FILTER_AND, "ldap://h/o=x??" "?(&(a~=X)(b=Y))"},
  };
  for (const Case& c : cases) {
    filter* f = slapi_str2filter(c.first);
    ASSERT_NE(f, nullptr) << c.first;
    filter* g = c.second ? slapi_str2filter(c.second) : nullptr;
    f->f_next = g;
    char* text = r.toString(nullptr, -1, f, c.tag);
    EXPECT_STREQ(text, c.text) << c.first;
    free(text);
    f->f_next = nullptr;
    filter_free(f);
    filter_free(g);
  }
}

TEST(ReferralUrl, CopyDescKeepsItsOwnCopy) {
  LDAPURLDesc* d = nullptr;
  ASSERT_EQ(ldap_url_parse_internal("ldap://h/o=x?cn?one?(sn=a)", &d), 0);
  Referral r;
  ASSERT_EQ(r.copyDesc(d, false), 0);
  ldap_free_urldesc(d);
  char* text = r.toString("o=y", -1, nullptr, 0);
  EXPECT_STREQ(text, "ldap://h/o=y?cn?one?(sn=a)");
  free(text);
}

TEST(ReferralObject, OwnsItsReferrals) {
  auto* obj = new RefObject;
  ASSERT_EQ(obj->setDn("O=X"), 0);
  for (const char* u : {"ldap://a/o=x", "ldap://b/o=x"}) {
    auto* r = new Referral;
    ASSERT_EQ(r->parse(u, true), 0);
    ASSERT_EQ(obj->referrals.add(r), 0);
    ASSERT_EQ(charray_add(&obj->urls, strdup(u)), 0);
  }
  EXPECT_EQ(obj->referrals.countEntries(), 2u);
  EXPECT_STREQ(obj->referrals.m_last->m_item->url, "ldap://b/o=x");
  List<RefObject*> beList(0);
  beList.add(obj);
  beList.clear(true);  // ASan reports anything the object leaves behind
}

TEST(ChangeListTest, HeadInsertIndexAndCopy) {
  ChangeList a;
  ASSERT_EQ(a.add("cn=g1"), 0);
  ASSERT_EQ(a.add("cn=g2"), 0);
  EXPECT_EQ(a.count, 2);
  EXPECT_STREQ(a[0], "cn=g2");
  EXPECT_STREQ(a[1], "cn=g1");
  for (int bad : {-1, 2}) {
    try {
      (void)a[bad];
      ADD_FAILURE() << bad;
    } catch (const char* text) {
      EXPECT_STREQ(text, "Subscript operator[] out of range!");
    }
  }
  ChangeList b;
  b.copy(a.head);  // reversed
  EXPECT_EQ(b.count, 2);
  EXPECT_STREQ(b[0], "cn=g1");
  EXPECT_STREQ(b[1], "cn=g2");
  // A count beyond the chain gives null, not a crash.
  b.count = 3;
  EXPECT_EQ(b[2], nullptr);
  b.count = 2;
  b.text = strdup("extra");
  b.clear();
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.head, nullptr);
  EXPECT_EQ(b.text, nullptr);

  ChangeNotification n;
  n.dn = strdup("cn=member,o=x");
  n.type = 2;
  n.changes.copy(a.head);
  EXPECT_EQ(n.changes.count, 2);
}

}  // namespace
