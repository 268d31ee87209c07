// Values in their table and binding forms, language tags, the fast merge
// and the normalised-value trees of attributes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"

namespace {

// The syntax picks the normal form. SYNTAX_CIS and SYNTAX_CES both trim the ends and squeeze inner
// runs of spaces to one, but only SYNTAX_CIS folds to upper case, UTF-8 letters included.
// SYNTAX_INT drops spaces, the plus sign and leading zeros, so " +0042" becomes "42". An empty
// string is a valid value and stays empty.
TEST(ValueForTables, NormalFormsAndErrors) {
  struct Case {
    const char* in;
    int syntax;
    const char* out;  // null: refused
  } cases[] = {
      {"  Babs   Jensen ", SYNTAX_CIS, "BABS JENSEN"},
      {"  Babs   Jensen ", SYNTAX_CES, "Babs Jensen"},
      {" +0042", SYNTAX_INT, "42"},
      {"4x", SYNTAX_INT, nullptr},
      {"\xc3\xa9t\xc3\xa9", SYNTAX_CIS, "\xc3\x89T\xc3\x89"},
      {"", SYNTAX_CIS, ""},
  };
  for (const Case& c : cases) {
    // Starts as a non-null junk pointer, so the null expected for a refused value must have been
    // written by the call. The free below also relies on that.
    char* out = reinterpret_cast<char*>(1);
    int rc = value_normalize_for_tables(c.in, &out, c.syntax);
    if (c.out) {
      EXPECT_EQ(rc, 0) << c.in;
      EXPECT_STREQ(out, c.out) << c.in;
    } else {
      EXPECT_EQ(rc, SRV_LDAP_INVALID_SYNTAX) << c.in;
      EXPECT_EQ(out, nullptr) << c.in;
    }
    free(out);
  }
  char* out = nullptr;
  EXPECT_EQ(value_normalize_for_tables(nullptr, &out, SYNTAX_CIS), SRV_LDAP_INVALID_SYNTAX);
  EXPECT_EQ(value_normalize_for_tables("x", nullptr, SYNTAX_CIS), 89);
}

TEST(SyntaxValue, BindingForms) {
  // For a refused text the value column is not compared; only the code and the null result count.
  // The rows sit on both edges of a 32-bit int: 2147483647 is taken, 2147483648 is refused.
  struct IntCase {
    const char* in;
    int syntax;
    int value;
    int rc;
  } ints[] = {
      {"42", SYNTAX_INT, 42, 0},          {" -7 ", SYNTAX_INT, -7, 0},
      {"2147483647", SYNTAX_INT, 2147483647, 0},
      {"2147483648", SYNTAX_INT, 0, SRV_LDAP_INVALID_SYNTAX},
      {"-2147483648", SYNTAX_INT, -2147483647 - 1, 0},
      {"99999999999999999999", SYNTAX_INT, 0, SRV_LDAP_INVALID_SYNTAX},
      {"TRUE", SYNTAX_BOOL, 1, 0},        {"false", SYNTAX_BOOL, 0, 0},
      {"TRUE", SYNTAX_INT, 0, SRV_LDAP_INVALID_SYNTAX},
      {"maybe", SYNTAX_BOOL, 0, SRV_LDAP_INVALID_SYNTAX},
      {"", SYNTAX_INT, 0, SRV_LDAP_INVALID_SYNTAX},
  };
  for (const IntCase& c : ints) {
    // No row expects -5, so a call that forgets to set rc fails even where 0 is expected.
    int rc = -5;
    int* v = static_cast<int*>(str2syntaxvalue(c.in, c.syntax, &rc));
    EXPECT_EQ(rc, c.rc) << c.in;
    if (c.rc == 0) {
      ASSERT_NE(v, nullptr) << c.in;
      EXPECT_EQ(*v, c.value) << c.in;
    } else {
      EXPECT_EQ(v, nullptr) << c.in;
    }
    free(v);
  }
  int rc = -5;
  // The fraction counts billionths of a second, so ".5" gives 500000000. 29 February is accepted
  // because 2024 is a leap year; month 13 below is refused.
  auto* ts = static_cast<TIMESTAMP_STRUCT*>(str2syntaxvalue("20240229233000.5Z", SYNTAX_TIME, &rc));
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ts->year, 2024);
  EXPECT_EQ(ts->month, 2);
  EXPECT_EQ(ts->day, 29);
  EXPECT_EQ(ts->minute, 30);
  EXPECT_EQ(ts->fraction, 500000000u);
  free(ts);
  EXPECT_EQ(str2syntaxvalue("20241301000000Z", SYNTAX_TIME, &rc), nullptr);
  EXPECT_EQ(rc, SRV_LDAP_INVALID_SYNTAX);
  char* s = static_cast<char*>(str2syntaxvalue("  a   b ", SYNTAX_CIS, &rc));
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(s, "A B");
  free(s);
  EXPECT_EQ(str2syntaxvalue(nullptr, SYNTAX_CIS, &rc), nullptr);
  EXPECT_EQ(rc, SRV_LDAP_INVALID_SYNTAX);
}

TEST(LanguageTags, ParseAndValidate) {
  // A tag needs at least one subtag after "lang-", of letters and at most eight long in these
  // rows. One trailing "-" is accepted after a subtag, but an empty subtag in the middle is not,
  // nor is an empty option between or after semicolons. Other options such as "binary" pass but
  // are left out of the tags.
  struct Case {
    const char* type;
    int rc;
    const char* tags;  // null: none
  } cases[] = {
      {"cn", 0, nullptr},
      {"cn;binary", 0, nullptr},
      {"cn;lang-EN", 0, "lang-en"},
      {"cn;lang-en-US;binary", 0, "lang-en-us"},
      {"cn;lang-en;lang-fr", 0, "lang-en;lang-fr"},
      {"cn;lang-en-", 0, "lang-en-"},            // a range
      {"cn;lang-zh-Hant-TW", 0, "lang-zh-hant-tw"},
      {"cn;lang-", SRV_LDAP_INVALID_SYNTAX, nullptr},
      {"cn;lang-1a", SRV_LDAP_INVALID_SYNTAX, nullptr},
      {"cn;lang-abcdefghi", SRV_LDAP_INVALID_SYNTAX, nullptr},
      {"cn;lang-en--us", SRV_LDAP_INVALID_SYNTAX, nullptr},
      {"cn;lang-e_n", SRV_LDAP_INVALID_SYNTAX, nullptr},
      {"cn;;lang-en", SRV_LDAP_INVALID_SYNTAX, nullptr},
      {"cn;", SRV_LDAP_INVALID_SYNTAX, nullptr},
  };
  for (const Case& c : cases) {
    char* tags = reinterpret_cast<char*>(1);
    EXPECT_EQ(parse_language_tags(c.type, 0, &tags, 1), c.rc) << c.type;
    if (c.tags) {
      EXPECT_STREQ(tags, c.tags) << c.type;
    } else {
      EXPECT_EQ(tags, nullptr) << c.type;
    }
    free(tags);
    char buf[64];
    // With no tags the buffer form gives an empty string, where the allocating form above gives
    // null.
    EXPECT_EQ(parse_language_tags_with_buffer(c.type, buf, sizeof buf), c.rc) << c.type;
    if (c.rc == 0) {
      EXPECT_STREQ(buf, c.tags ? c.tags : "") << c.type;
    }
    // A valid description is not enough for 1: "cn;binary" parses with code 0 but has no language
    // tag, so the answer is 0.
    EXPECT_EQ(contains_valid_language_tag(c.type), c.rc == 0 && c.tags ? 1 : 0) << c.type;
  }
  // "lang-en" needs eight bytes with its terminator, so four cannot hold it.
  char small[4];
  EXPECT_EQ(parse_language_tags_with_buffer("cn;lang-en", small, sizeof small), 89);
  char* tags = nullptr;
  // The last argument asks for lower case; with 0 the tag keeps its spelling.
  EXPECT_EQ(parse_language_tags("cn;lang-En", 0, &tags, 0), 0);
  EXPECT_STREQ(tags, "lang-En");
  free(tags);
  EXPECT_EQ(get_g_language_tags_enabled(), 0);
  // The flag is global to the process, so it is put back to 0 before the test ends.
  set_g_language_tags_enabled(1);
  EXPECT_EQ(get_g_language_tags_enabled(), 1);
  set_g_language_tags_enabled(0);
}

// A null-terminated berval array over copies of the texts.
class Vals {
 public:
  Vals(std::initializer_list<const char*> texts) : text_(texts.begin(), texts.end()) {
    // Sized in full before any address is taken. Growing bv_ inside the loop could move its
    // elements and leave ptr_ dangling.
    bv_.resize(text_.size());
    for (size_t i = 0; i < text_.size(); ++i) {
      bv_[i].bv_val = text_[i].data();
      bv_[i].bv_len = static_cast<ber_len_t>(text_[i].size());
      ptr_.push_back(&bv_[i]);
    }
    ptr_.push_back(nullptr);
  }
  // The pointers lead into this object's own vectors, so they hold only while it lives.
  struct berval** get() { return ptr_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<struct berval> bv_;
  std::vector<struct berval*> ptr_;
};

TEST(LanguageTags, FindTaggedVersions) {
  entry* e = slapi_entry_alloc();
  Vals v{"x"};
  for (const char* t : {"sn", "cn;lang-en", "cnx", "cn", "cn;binary", "cn;lang-fr"})
    ASSERT_EQ(attr_merge(e, t, v.get(), 0, 0, nullptr), 0);
  // The search follows the order of merging, so the tagged version comes back before the plain
  // "cn". "cnx" must not match on its prefix.
  attr* a = attr_find_attr_or_lang_tag_version(e, "cn");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->a_type, "cn;lang-en");
  a = attr_find_next_attr_match(a, "cn");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->a_type, "cn");
  a = attr_find_next_attr_match(a, "CN");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->a_type, "cn;lang-fr");  // ";binary" is not a language version
  EXPECT_EQ(attr_find_next_attr_match(a, "cn"), nullptr);
  EXPECT_EQ(attr_find_attr_or_lang_tag_version(e, "givenname"), nullptr);
  entry_free(e);
}

// An attribute list takes an attribute of the same type that holds every
// option the list's description names (a tag ending in "-" is a range).
TEST(LanguageTags, AttributeListsTakeTaggedVersions) {
  // Extra options on the attribute do no harm and their order is free, but without the trailing
  // "-" a tag must match whole: "lang-en" does not take "lang-en-gb".
  const struct {
    const char* want;
    const char* type;
    int selected;
  } cases[] = {
      {"cn", "cn", 1},
      {"cn", "cn;lang-en", 1},
      {"CN", "cn;lang-en;lang-fr", 1},
      {"cn;lang-en", "cn;lang-en", 1},
      {"cn;LANG-EN", "cn;lang-en", 1},
      {"cn;lang-en", "cn", 0},
      {"cn;lang-en", "cn;lang-fr", 0},
      {"cn;lang-en", "cn;lang-en-gb", 0},
      {"cn;lang-en-", "cn;lang-en-gb", 1},
      {"cn;lang-en-", "cn;lang-en", 1},
      {"cn;lang-en-", "cn;lang-eng", 0},
      {"cn;lang-en;lang-fr", "cn;lang-fr;lang-en", 1},
      {"cn;lang-en;lang-fr", "cn;lang-en", 0},
      {"cn", "cnx;lang-en", 0},
      {"cn", "sn;lang-en", 0},
  };
  for (const auto& c : cases) {
    char* list[] = {const_cast<char*>(c.want), nullptr};
    EXPECT_EQ(slapi_dse_attr_selected(c.type, list), c.selected) << c.want << " takes " << c.type;
  }
}

TEST(AttrMergeFast, AppendsAndKeepsCounters) {
  entry* e = slapi_entry_alloc();
  // The junk start values show that a merge at index 0 sets both counters itself.
  int count = -1, cap = -1;
  const char* vals[] = {"a", "b", "a", "c", "d", "e"};
  for (int i = 0; i < 6; ++i) {
    Vals one{vals[i]};
    // The index must equal the number of values already held. Each Vals is gone before the values
    // are read back below, so the merge has to store copies.
    ASSERT_EQ(attr_merge_fast(e, "cn", one.get(), i, 1, &count, &cap, nullptr), 0) << i;
    EXPECT_EQ(count, i + 1);
    // The spare slot holds the closing null: six values need room for at least seven pointers.
    EXPECT_GT(cap, count);
  }
  attr* a = attr_find(e, "cn", 0, nullptr);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::string(a->a_vals[i]->bv_val), vals[i]);  // duplicates kept
  EXPECT_EQ(a->a_vals[6], nullptr);
  // A second attribute restarts the counters at its index 0.
  Vals one{"z"};
  ASSERT_EQ(attr_merge_fast(e, "sn", one.get(), 0, 1, &count, &cap, nullptr), 0);
  EXPECT_EQ(count, 1);
  // Counters that do not follow the attribute are refused.
  count = 5;
  // "sn" holds one value, so index 1 is right, but the count of 5 disagrees with it.
  EXPECT_EQ(attr_merge_fast(e, "sn", one.get(), 1, 1, &count, &cap, nullptr), -1);
  EXPECT_EQ(attr_merge_fast(e, "sn", one.get(), 0, 1, nullptr, &cap, nullptr), -1);
  // attr_merge after the fast form still works on the same array.
  Vals more{"f"};
  // The 1 passed here is not where the value lands: "f" goes after the six existing values, at
  // index 6.
  EXPECT_EQ(attr_merge(e, "cn", more.get(), 1, 0, nullptr), 0);
  EXPECT_STREQ(a->a_vals[6]->bv_val, "f");
  entry_free(e);
}

// Returning 0 keeps the walk going, since the calls below pass -1 as the value that stops it.
int countNodes(void*, void* n) {
  ++*static_cast<int*>(n);
  return 0;
}

TEST(NormalizedValues, OneNodePerNormalForm) {
  entry* e = slapi_entry_alloc();
  Vals v{"Babs  Jensen", "babs jensen", "Other"};
  ASSERT_EQ(attr_merge(e, "cn", v.get(), 0, 0, nullptr), 0);
  attr* a = attr_find(e, "cn", 0, nullptr);
  a->a_syntax = SYNTAX_CIS;
  // The syntax must be set first, as it decides which values coincide. Under SYNTAX_CIS the first
  // two both become "BABS JENSEN", which leaves two nodes.
  ASSERT_EQ(create_normalized_values(a), 0);
  int n = 0;
  avl_apply(a->a_nvals, countNodes, &n, -1, AVL_INORDER);
  EXPECT_EQ(n, 2);
  // Made again: the old tree is released first (ASan checks).
  a->a_syntax = SYNTAX_CES;
  // Case now counts, so "Babs Jensen" and "babs jensen" differ and the tree has three nodes.
  ASSERT_EQ(create_normalized_values(a), 0);
  n = 0;
  avl_apply(a->a_nvals, countNodes, &n, -1, AVL_INORDER);
  EXPECT_EQ(n, 3);
  entry_free(e);
}

}  // namespace
