// LDIF line splitting, value texts, and entries to and from text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"

namespace {

TEST(LdifLine, SplitsAndReportsSkipAndInvalid) {
  struct Case {
    const char* line;
    // The result is 0 for a parsed line, -2 for one to skip (empty or a comment) and -1 for an
    // invalid one. With decode 0 a base64 value stays as text, but b64 is still set to 1.
    int decode, rc;
    const char* type;
    const char* value;
    int len, url, b64;
  } cases[] = {
      {"cn: Babs Jensen", 1, 0, "cn", "Babs Jensen", 11, 0, 0},
      {"cn:Babs", 1, 0, "cn", "Babs", 4, 0, 0},
      {"cn :  x", 1, 0, "cn", "x", 1, 0, 0},
      {"cn:", 1, 0, "cn", "", 0, 0, 0},
      {"cn;lang-en: x", 1, 0, "cn;lang-en", "x", 1, 0, 0},
      {"description:: SGVsbG8=", 1, 0, "description", "Hello", 5, 0, 1},
      {"description:: SGVsbG8=", 0, 0, "description", "SGVsbG8=", 8, 0, 1},
      {"photo:< file:///tmp/p.jpg", 1, 0, "photo", "file:///tmp/p.jpg", 17, 1, 0},
      {"url: a:b", 1, 0, "url", "a:b", 3, 0, 0},
      {"", 1, -2, nullptr, nullptr, 0, 0, 0},
      {"# comment: x", 1, -2, nullptr, nullptr, 0, 0, 0},
      {"no colon here", 1, -1, nullptr, nullptr, 0, 0, 0},
      {": value", 1, -1, nullptr, nullptr, 0, 0, 0},
      {"bad type!: x", 1, -1, nullptr, nullptr, 0, 0, 0},
      {"d:: ***", 1, -1, nullptr, nullptr, 0, 0, 0},
      {"d:: SGVsbG8=QQ", 1, -1, nullptr, nullptr, 0, 0, 0},
      {"photo:< ", 1, -1, nullptr, nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The parser takes a writable line, so the literal is copied first. The type and value are
    // read only while buf is alive and are not freed.
    std::string buf(c.line);
    char *t = nullptr, *v = nullptr;
    // No row expects -1, so a parser that forgot to write one of these would be noticed, even
    // where the expected flag is 0.
    int len = -1, url = -1, b64 = -1;
    int rc = str_parse_line_v_or_bv(buf.data(), &t, &v, &len, c.decode, &url, &b64);
    EXPECT_EQ(rc, c.rc) << c.line;
    // After a skipped or invalid line the outputs are not looked at; only the return code counts.
    if (rc != 0) continue;
    EXPECT_STREQ(t, c.type) << c.line;
    EXPECT_EQ(std::string(v, static_cast<size_t>(len)), c.value) << c.line;
    EXPECT_EQ(url, c.url) << c.line;
    EXPECT_EQ(b64, c.b64) << c.line;
  }
  std::string bad("no colon");
  char *t, *v;
  int len;
  // The short form has its own codes: a line without a colon gives -2 here but -1 from the longer
  // function, where -2 means skip. A caller cannot be switched from one to the other without
  // changing its checks.
  EXPECT_EQ(str_parse_line(bad.data(), &t, &v, &len), -2);
  EXPECT_EQ(str_parse_line_v_or_bv(nullptr, &t, &v, &len, 1, nullptr, nullptr), -1);
}

// A line that starts with a space continues the one before, and that space is dropped: "dn: cn=a,"
// and " o=b" join to "dn: cn=a,o=b". A carriage return before the newline goes too.
TEST(LdifLine, GetlineJoinsContinuations) {
  std::string text = "dn: cn=a,\n o=b\r\ncn: x\n\ncn: y";
  char* next = text.data();
  EXPECT_STREQ(str_getline(&next), "dn: cn=a,o=b");
  EXPECT_STREQ(str_getline(&next), "cn: x");
  // A blank line comes back as an empty string, and only the end of the text as null. Callers need
  // the difference to tell the end of a record from the end of the input.
  EXPECT_STREQ(str_getline(&next), "");
  // The last line has no newline and is still returned whole.
  EXPECT_STREQ(str_getline(&next), "cn: y");
  EXPECT_EQ(str_getline(&next), nullptr);
}

TEST(LdifValue, Base64WhenNeededAndFolded) {
  // The rows show what forces base64: a leading space, colon or "<", a trailing space, a newline,
  // a byte outside ASCII or a zero byte. A reader would otherwise drop such characters or take
  // them for syntax. An empty value stays plain.
  struct Case {
    const char* value;
    int len;
    const char* text;
  } cases[] = {
      {"plain", 5, "cn: plain\n"},
      {" lead", 5, "cn:: IGxlYWQ=\n"},
      {":colon", 6, "cn:: OmNvbG9u\n"},
      {"<lt", 3, "cn:: PGx0\n"},
      {"trail ", 6, "cn:: dHJhaWwg\n"},
      {"a\nb", 3, "cn:: YQpi\n"},
      {"\xc3\xa9", 2, "cn:: w6k=\n"},
      {"a\0b", 3, "cn:: YQBi\n"},
      {"", 0, "cn: \n"},
  };
  for (const Case& c : cases) {
    // The length is passed because the value may hold a zero byte: "a\0b" is three bytes and
    // becomes YQBi, where strlen would see only "a".
    char* t = ldif_type_and_value("cn", c.value, c.len);
    EXPECT_STREQ(t, c.text) << c.value;
    free(t);
  }
  // With "description: " in front this makes 213 characters. A line holds at most 76, so the text
  // has to be folded at least twice.
  std::string longv(200, 'x');
  char* t = ldif_type_and_value("description", longv.c_str(), 200);
  std::string s(t);
  free(t);
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_LE(nl - start, 76u);
    // The newline that ends the text has no continuation after it; each earlier one has to be
    // followed by a space.
    if (nl + 1 == s.size()) break;
    EXPECT_EQ(s[nl + 1], ' ');
    start = nl + 1;
  }
  // Folded text parses back to the value.
  char* next = s.data();
  // str_getline is given the buffer of s itself, so the check of the folds has to come before this
  // call.
  char* line = str_getline(&next);
  char *ty, *v;
  int len;
  ASSERT_EQ(str_parse_line(line, &ty, &v, &len), 0);
  EXPECT_EQ(std::string(v, static_cast<size_t>(len)), longv);
}

TEST(LdifEntry, RoundTripAndVariants) {
  const char* text =
      "dn: cn=Group, o=Acme\n"
      "objectclass: groupOfNames\n"
      "cn: Group\n"
      "member: CN=a , O=acme\n"
      "userpassword:: c2VjcmV0\n"
      "description:: w6l0w6k=\n";
  entry* e = str2entry(text, 1, 0);
  ASSERT_NE(e, nullptr);
  // The normal form is in upper case and without the space after the comma.
  EXPECT_STREQ(e->e_ndn, "CN=GROUP,O=ACME");
  attr* pw = attr_find(e, "userPassword", 0, nullptr);
  ASSERT_NE(pw, nullptr);
  // Read without its length, so this relies on a zero byte following the decoded value.
  EXPECT_EQ(std::string(pw->a_vals[0]->bv_val), "secret");
  int len = 0;
  char* out = entry2str(e, &len, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(static_cast<size_t>(len), strlen(out));
  // The decoded value has bytes outside ASCII, so it has to be written as base64 again.
  EXPECT_NE(strstr(out, "description:: w6l0w6k=\n"), nullptr);
  entry* back = str2entry(out, 1, 0);
  ASSERT_NE(back, nullptr);
  char* out2 = entry2str(back, nullptr, 0);
  // The second text is compared with the first one written, not with the source, whose choice of
  // plain or base64 need not come back. The null length pointer above shows that the length is
  // optional.
  EXPECT_STREQ(out, out2);
  free(out);
  free(out2);
  entry_free(back);

  char* wo = entry2str_wo_members(e, &len, 0);
  EXPECT_EQ(strstr(wo, "member:"), nullptr);
  // Only the members are left out here; the password stays. strstr minds case, so the name is
  // searched for as the source spells it.
  EXPECT_NE(strstr(wo, "userpassword"), nullptr);
  free(wo);
  char* wop = entry2str_wo_members_and_pwd_attribs(e, &len, 1, 0, 0);
  EXPECT_EQ(strstr(wop, "member:"), nullptr);
  // This variant drops the password attribute as well as the members.
  EXPECT_EQ(strstr(wop, "userpassword"), nullptr);
  free(wop);
  entry_free(e);

  entry* fixed = str2entry_memberFix(text, 0, 1, 1);
  ASSERT_NE(fixed, nullptr);
  // The stored value itself is rewritten, not just a copy for comparing: "CN=a , O=acme" becomes
  // "CN=A,O=ACME".
  EXPECT_STREQ(attr_find(fixed, "member", 0, nullptr)->a_vals[0]->bv_val, "CN=A,O=ACME");
  entry_free(fixed);
}

// Values come in runs of one type, and a type may come back later: each
// attribute keeps its values in the order of the text (a binary value
// whole, a member value in its normal form), the attributes in the order
// they first appear.
TEST(LdifEntry, ValuesInRunsAndScattered) {
  const char* text =
      "dn: cn=a,o=x\n"
      "cn: a\n"
      "CN: b\n"
      "sn: one\n"
      "member: cn=M1 , o=x\n"
      "cn: c\n"
      "photo:: AAEA\n"
      "member: CN=m2,O=X\n"
      "member: cn=m3,o=x\n"
      "sn: two\n";
  entry* e = str2entry_memberFix(text, 0, 1, 1);
  ASSERT_NE(e, nullptr);
  // Uses bv_len, so the zero bytes of the photo survive, and gives an empty list for an attribute
  // that is not there.
  auto values = [&](const char* type) {
    std::vector<std::string> out;
    attr* a = attr_find(e, type, 0, nullptr);
    for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
    return out;
  };
  // "CN: b" belongs to the same attribute as "cn: a", and "cn: c" joins them although sn and
  // member lines come between.
  EXPECT_EQ(values("cn"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(values("sn"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(values("member"), (std::vector<std::string>{"CN=M1,O=X", "CN=M2,O=X", "CN=M3,O=X"}));
  EXPECT_EQ(values("photo"), (std::vector<std::string>{std::string("\0\1\0", 3)}));
  std::vector<std::string> order;
  for (attr* a = e->e_attrs; a; a = a->a_next) order.push_back(a->a_type);
  // Each type is listed once, in the spelling of its first line: "cn", not "CN".
  EXPECT_EQ(order, (std::vector<std::string>{"cn", "sn", "member", "photo"}));
  entry_free(e);
}

// The entry cache's parse packs an entry in one block: the same entry as
// the plain parse, and every function that changes it first gives it
// values of its own (the sanitizer builds catch a value freed from the
// block or a block freed twice).
TEST(LdifEntry, PackedEntryMatchesPlainAndUnpacksToChange) {
  const char* text =
      "dn: cn=a,o=x\n"
      "objectClass: person\n"
      "cn: a\n"
      "sn: one\n"
      "cn: b\n"
      "photo:: AAEA\n"
      "description:\n";
  // Writes the attributes as text so that two entries can be compared in one step: type, syntax,
  // "+" or "-" for a schema record or none, then each value in brackets. The brackets keep the
  // empty description value, "[]", apart from no value.
  auto dump = [](const entry* e) {
    std::string out;
    for (const attr* a = e->e_attrs; a; a = a->a_next) {
      out += std::string(a->a_type) + "/" + std::to_string(a->a_syntax) + (a->a_info ? "+" : "-") + ":";
      for (berval** v = a->a_vals; v && *v; ++v) out += "[" + std::string((*v)->bv_val, (*v)->bv_len) + "]";
      out += "\n";
    }
    return out;
  };
  entry* plain = str2entry(text, 1, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->e_flags & ENTRY_FLAG_PACKED);
  const std::string want = dump(plain);
  entry_free(plain);

  // These lists live on the stack, point at literals and serve more than one case. The merges must
  // therefore leave the entry with values of its own, or entry_free would release memory that is
  // not on the heap.
  berval added = {3, const_cast<char*>("new")};
  berval* addedList[] = {&added, nullptr};
  berval one = {3, const_cast<char*>("one")};
  berval* oneList[] = {&one, nullptr};
  char* cnB[] = {const_cast<char*>("b"), nullptr};
  LDAPMod delB = {};
  // Without the LDAP_MOD_BVALUES flag the values are plain strings, which is why mod_values is
  // filled.
  delB.mod_op = LDAP_MOD_DELETE;
  delB.mod_type = const_cast<char*>("cn");
  delB.mod_values = cnB;
  struct Case {
    const char* name;
    std::function<int(entry*)> change;
    std::string cn, sn;  // the values after the change
  } cases[] = {
      {"unpack", [](entry* e) { return entry_unpack(e); }, "[a][b]", "[one]"},
      {"merge", [&](entry* e) { return attr_merge(e, "sn", addedList, 0, 0, nullptr); }, "[a][b]", "[one][new]"},
      {"merge fast",
       [&](entry* e) {
         int count = 0, cap = 0;
         return attr_merge_fast(e, "sn", addedList, 0, 1, &count, &cap, nullptr);
       },
       "[a][b]", "[one][new]"},
      {"delete attribute", [](entry* e) { return attr_delete(e, "sn", 0); }, "[a][b]", ""},
      {"delete value", [&](entry* e) { return delete_values_from_entry(e, &delB); }, "[a]", "[one]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its entry, so each one starts from a fresh parse.
    entry* e = str2entry_memberFix(text, 0, 1, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->e_flags & ENTRY_FLAG_PACKED);
    EXPECT_EQ(dump(e), want);
    // Normalised values hang off the packed attributes and move with them.
    attr* sn = attr_find(e, "sn", 0, nullptr);
    ASSERT_EQ(create_normalized_values(sn), 0);
    // A copy of a packed entry is a plain one. It is freed before the change, so the checks that
    // follow also show that the original does not depend on it.
    entry* copy = slapi_entry_dup(e);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->e_flags & ENTRY_FLAG_PACKED);
    EXPECT_EQ(dump(copy), want);
    entry_free(copy);
    ASSERT_EQ(c.change(e), 0);
    EXPECT_FALSE(e->e_flags & ENTRY_FLAG_PACKED);
    // Reads the values as C strings, which is enough for cn and sn; the photo has zero bytes and
    // is checked by length below. A missing attribute gives "", the result expected after sn is
    // deleted.
    auto values = [&](const char* type) {
      std::string out;
      attr* a = attr_find(e, type, 0, nullptr);
      for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v) out += "[" + std::string((*v)->bv_val) + "]";
      return out;
    };
    EXPECT_EQ(values("cn"), c.cn);
    EXPECT_EQ(values("sn"), c.sn);
    // One case deletes sn, so this check is conditional. In the others the normalised values made
    // before the change must still be there, and "one" must still be found, which value_find
    // reports as 0.
    if (attr* a = attr_find(e, "sn", 0, nullptr)) {
      ASSERT_NE(a->a_nvals, nullptr);
      EXPECT_EQ(value_find(a, oneList[0], a->a_syntax, 3), 0);
    }
    // None of the changes touches the photo, but unpacking moves it as well, and its zero bytes
    // have to come through.
    attr* photo = attr_find(e, "photo", 0, nullptr);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(std::string(photo->a_vals[0]->bv_val, photo->a_vals[0]->bv_len), std::string("\0\1\0", 3));
    entry_free(e);
  }
  // An entry of a DN alone has nothing to pack.
  entry* bare = str2entry_memberFix("dn: o=x\n", 0, 1, 1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->e_attrs, nullptr);
  EXPECT_EQ(entry_unpack(bare), 0);
  entry_free(bare);
}

TEST(LdifEntry, RefusesBadText) {
  const char* bad[] = {
      "cn: x\n",                         // no dn first
      "dn: cn=a\nbroken line\n",         // not an attribute line
      "dn: cn=a\nphoto:< file:/x\n",     // URLs are not read here
      "",                                //
      "# only a comment\n",              //
  };
  // The second argument is 0, the setting that accepts a malformed DN at the end of this test, so
  // these texts are refused for other reasons.
  for (const char* t : bad) EXPECT_EQ(str2entry(t, 0, 0), nullptr) << t;
  // The text holds a backslash and 00, the escape for a zero byte in a DN. With the second
  // argument 1 such a DN makes the whole entry fail.
  EXPECT_EQ(str2entry("dn: cn=a\\00\n", 1, 0), nullptr);
  entry* loose = str2entry("dn: not a dn\ncn: x\n", 0, 0);
  ASSERT_NE(loose, nullptr);
  // With the second argument 0, a DN that cannot be parsed does not refuse the entry; e_ndn then
  // holds the text as it stands, not put into upper case.
  EXPECT_STREQ(loose->e_ndn, "not a dn");
  entry_free(loose);
}

}  // namespace
