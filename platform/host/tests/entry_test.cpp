// Entries and attributes: merge flags, deletion results, value removal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"

namespace {

// Builds small entries and modification lists, changes or copies them, and checks the return codes
// and the attributes left behind. Vals turns literals into the null-terminated berval array that
// attr_merge takes; the array points into its own strings, so it must live through the call.
// countValues reads the outcome back from the entry. Several tests free the source before reading
// the copy, which shows that the copy holds its own memory.
struct Vals {
  std::vector<std::string> text;
  std::vector<struct berval> bv;
  std::vector<struct berval*> ptrs;
  explicit Vals(std::initializer_list<const char*> v) : text(v.begin(), v.end()) {
    // The vector gets its full size before addresses are taken, because growing it later would
    // move the elements and leave ptrs dangling. For the same reason a copied Vals would still
    // point into the one it came from.
    bv.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      bv[i].bv_val = text[i].data();
      bv[i].bv_len = static_cast<ber_len_t>(text[i].size());
      ptrs.push_back(&bv[i]);
    }
    ptrs.push_back(nullptr);
  }
  struct berval** get() { return ptrs.data(); }
};

// Gives 0 both for an absent attribute and for one without a value array.
int countValues(const entry* e, const char* type) {
  attr* a = attr_find(e, type, 0, nullptr);
  int n = 0;
  if (a && a->a_vals)
    while (a->a_vals[n]) ++n;
  return n;
}

TEST(AttrMerge, DuplicateHandlingByFlags) {
  struct Case {
    int skipdup, normalize, expected;
  } cases[] = {{0, 0, 4}, {1, 0, 3}, {0, 1, 4}, {1, 1, 2}};
  for (const Case& c : cases) {
    entry* e = slapi_entry_alloc();
    Vals first{"Babs"};
    ASSERT_EQ(attr_merge(e, "cn", first.get(), 0, 0, nullptr), 0);
    Vals more{"Babs", "BABS", "Jensen"};
    EXPECT_EQ(attr_merge(e, "CN", more.get(), c.skipdup, c.normalize, nullptr), 0);
    EXPECT_EQ(countValues(e, "cn"), c.expected) << c.skipdup << c.normalize;
    entry_free(e);
  }
  EXPECT_EQ(attr_merge(nullptr, "cn", nullptr, 0, 0, nullptr), -1);
}

TEST(AttrDelete, ReturnsRemovedAbsentOrError) {
  entry* e = slapi_entry_alloc();
  Vals v{"x"};
  attr_merge(e, "a", v.get(), 0, 0, nullptr);
  attr_merge(e, "b", v.get(), 0, 0, nullptr);
  attr_merge(e, "c", v.get(), 0, 0, nullptr);
  // "B" finds "b", so names match without regard to case. It is the middle of three attributes,
  // and the checks below make sure that "a" is linked straight to "c" afterwards.
  EXPECT_EQ(attr_delete(e, "B", 0), 0);
  // 1 reports that the attribute was not there, as distinct from -1 for a null name or entry.
  EXPECT_EQ(attr_delete(e, "b", 0), 1);
  EXPECT_EQ(attr_delete(e, nullptr, 0), -1);
  EXPECT_EQ(attr_delete(nullptr, "a", 0), -1);
  ASSERT_NE(e->e_attrs, nullptr);
  EXPECT_STREQ(e->e_attrs->a_type, "a");
  EXPECT_STREQ(e->e_attrs->a_next->a_type, "c");
  EXPECT_EQ(attr_delete(e, "c", 0), 0);  // the tail
  EXPECT_EQ(e->e_attrs->a_next, nullptr);
  entry_free(e);
}

// A referral entry needs LDAP URLs in ref; other entries pass whatever
// they carry.
TEST(CheckReferral, AReferralEntryNeedsLdapUrls) {
  struct Case {
    std::vector<const char*> classes, refs;
    // 65 is the LDAP code for an object class violation. It is expected when a referral entry has
    // no ref at all, or when one of its values is not an ldap or ldaps URL, even if another is.
    int rc;
  } cases[] = {
      {{"top", "referral"}, {"ldap://h.example:389/o=x"}, 0},
      {{"top", "REFERRAL"}, {"ldap://a/", "ldaps://b:636/o=y"}, 0},
      {{"top", "referral"}, {}, 65},
      {{"top", "referral"}, {"ldap://a/", "not a url"}, 65},
      {{"top", "referral"}, {"http://h.example/"}, 65},
      {{"top", "person"}, {"not a url"}, 0},
      {{"top", "person"}, {}, 0},
  };
  for (const Case& c : cases) {
    entry* e = slapi_entry_alloc();
    slapi_entry_set_dn(e, "cn=r,o=x");
    for (const char* oc : c.classes) {
      Vals v{oc};
      attr_merge(e, "objectclass", v.get(), 1, 1, nullptr);
    }
    for (const char* r : c.refs) {
      Vals v{r};
      attr_merge(e, "ref", v.get(), 1, 0, nullptr);
    }
    EXPECT_EQ(checkReferral(e), c.rc) << c.classes[1] << " " << c.refs.size();
    entry_free(e);
  }
  EXPECT_EQ(checkReferral(nullptr), 0);
}

TEST(DeleteValues, AllOrNothing) {
  entry* e = slapi_entry_alloc();
  Vals v{"red", "Green", "blue"};
  attr_merge(e, "color", v.get(), 0, 0, nullptr);
  char* missing[] = {const_cast<char*>("red"), const_cast<char*>("pink"), nullptr};
  LDAPMod m{};
  m.mod_op = LDAP_MOD_DELETE;
  m.mod_type = const_cast<char*>("color");
  // "red" is present but "pink" is not, so the call must fail with 16, the LDAP code for no such
  // attribute, and leave all 3 values, including "red".
  m.mod_values = missing;
  EXPECT_EQ(delete_values_from_entry(e, &m), 16);
  EXPECT_EQ(countValues(e, "color"), 3);
  char* two[] = {const_cast<char*>("RED"), const_cast<char*>("green"), nullptr};
  m.mod_values = two;
  // Values match without regard to case, so "RED" and "green" both go and only "blue" stays.
  EXPECT_EQ(delete_values_from_entry(e, &m), 0);
  EXPECT_EQ(countValues(e, "color"), 1);
  m.mod_values = nullptr;  // no values: the whole attribute
  EXPECT_EQ(delete_values_from_entry(e, &m), 0);
  EXPECT_EQ(attr_find(e, "color", 0, nullptr), nullptr);
  EXPECT_EQ(delete_values_from_entry(e, &m), 16);
  entry_free(e);
}

TEST(FlatattrApply, StopsOnNoMore) {
  entry* e = slapi_entry_alloc();
  Vals v{"1", "2", "3"};
  attr_merge(e, "n", v.get(), 0, 0, nullptr);
  int seen = 0;
  auto fn = [](const char*, const struct berval* bv, void* arg) -> int {
    ++*static_cast<int*>(arg);
    // -6 on the second value ends the walk, so the third is not visited. The caller still gets 0,
    // since stopping early is not a failure.
    return bv->bv_val[0] == '2' ? -6 : 0;
  };
  EXPECT_EQ(flatattr_apply(e, fn, &seen), 0);
  EXPECT_EQ(seen, 2);
  entry_free(e);
}

TEST(EntryDup, CopiesDnAndValues) {
  entry* e = slapi_entry_alloc();
  slapi_entry_set_dn(e, "cn=A B , o=Org");
  EXPECT_STREQ(e->e_ndn, "CN=A B,O=ORG");
  Vals v{"x"};
  v.text[0].assign("bin\0ary", 7);  // a value with a zero byte stays whole
  // Assigning the string may move its buffer, so the berval is pointed at it again and given the
  // new length of 7, which counts the zero byte.
  v.bv[0].bv_val = v.text[0].data();
  v.bv[0].bv_len = 7;
  attr_merge(e, "photo", v.get(), 0, 0, nullptr);
  entry* d = slapi_entry_dup(e);
  // Freed before the copy is read, so a duplicate that shared the DN or values would be caught
  // here.
  entry_free(e);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(slapi_entry_get_dn(d), "cn=A B , o=Org");
  attr* a = attr_find(d, "PHOTO", 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->a_vals[0]->bv_len, 7u);
  EXPECT_EQ(memcmp(a->a_vals[0]->bv_val, "bin\0ary", 7), 0);
  entry_free(d);
}

}  // namespace

namespace {

TEST(Mods, FromEntryCopiedAndFreed) {
  entry* e = str2entry("dn: cn=a\ncn: a\ncn: b\nsn: c\n", 0, 0);
  ASSERT_NE(e, nullptr);
  // Yields one modification for each attribute, with both cn values in the first, and a null
  // pointer at the end. The entry is freed next, so the list must hold its own strings.
  LDAPMod** mods = EntryToLDAPMod(e->e_attrs);
  entry_free(e);
  ASSERT_NE(mods, nullptr);
  ASSERT_NE(mods[1], nullptr);
  EXPECT_EQ(mods[2], nullptr);
  EXPECT_EQ(mods[0]->mod_op, LDAP_MOD_ADD | LDAP_MOD_BVALUES);
  EXPECT_STREQ(mods[0]->mod_type, "cn");
  EXPECT_STREQ(mods[0]->mod_bvalues[1]->bv_val, "b");
  LDAPMod** copy = DuplicateMods(mods, 0);
  FreeMods(mods);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy[1]->mod_bvalues[0]->bv_val, "c");
  // String values and a chain.
  char* vals[] = {const_cast<char*>("x"), nullptr};
  LDAPMod m{};
  m.mod_op = LDAP_MOD_REPLACE;
  m.mod_type = const_cast<char*>("description");
  m.mod_values = vals;
  // Without the LDAP_MOD_BVALUES flag the values are plain strings, and the copy must keep them in
  // mod_values.
  LDAPMod* d = duplicateBVMod(&m);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->mod_values[0], "x");
  d->mod_next = duplicateBVMod(&m);
  // Follows mod_next and releases both copies, whereas free_ldmarr below takes a null-terminated
  // array. The source m is a local built on literals and must go to neither.
  free_ldmll(d);
  free_ldmarr(copy);
  char* sel[] = {const_cast<char*>("CN"), nullptr};
  EXPECT_EQ(slapi_dse_attr_selected("cn", sel), 1);
  EXPECT_EQ(slapi_dse_attr_selected("sn", sel), 0);
  // A null list selects every attribute; otherwise names are matched without regard to case.
  EXPECT_EQ(slapi_dse_attr_selected("sn", nullptr), 1);
}

// An entry that passes through keeps its DN as given; its normal form is
// made when first asked for, the same as slapi_entry_set_dn's.
TEST(EntryDn, NormalFormMadeWhenAsked) {
  entry* e = slapi_entry_alloc();
  slapi_entry_set_dn_as_given(e, "cn=A B , o=Org");
  EXPECT_STREQ(slapi_entry_get_dn(e), "cn=A B , o=Org");
  // Reads the field directly, because slapi_entry_get_ndn would fill it in.
  EXPECT_EQ(e->e_ndn, nullptr);
  EXPECT_STREQ(slapi_entry_get_ndn(e), "CN=A B,O=ORG");
  EXPECT_STREQ(e->e_ndn, "CN=A B,O=ORG");
  // Replacing the DN must also drop the stored normal form, or the next call would still return
  // that of the old DN.
  slapi_entry_set_dn_as_given(e, nullptr);
  EXPECT_EQ(slapi_entry_get_ndn(e), nullptr);
  EXPECT_EQ(slapi_entry_get_ndn(nullptr), nullptr);
  entry_free(e);
}

}  // namespace
