// The update and compare calls against a private slapd: every step runs
// once through the library (under ou=lib) and once through ldapmodify or
// ldapcompare (under ou=tool); both must give the same result code, and the
// two subtrees must end up the same. Then the argument checks, the older
// asynchronous forms and the controls every request carries.
#include "client/update/tests/update_fixture.h"
#include "tests/support/shell_quote.h"
#include "tests/support/test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <sstream>
#include <vector>

namespace {

using wevtest::shellQuote;
using updatetest::Writable;

// Modification records that own their texts.
class Mods {
public:
  Mods &text(int op, const std::string &type, std::vector<std::string> values) {
    // Records live in a list, so this reference and the pointers stored below stay good when more
    // records are added.
    Rec &r = recs_.emplace_back();
    r.type = type;
    // The texts are moved into place before any pointer is taken. A short std::string may keep its
    // characters inside the object, so moving it later would leave the pointers dangling.
    r.texts = std::move(values);
    for (auto &v : r.texts)
      r.textPtrs.push_back(v.data());
    r.textPtrs.push_back(nullptr);
    r.mod.mod_op = op;
    r.mod.mod_type = r.type.data();
    // A delete without values gets a null array, which is encoded as an empty SET and removes the
    // whole attribute. Other operations without values get an array holding just the closing null.
    r.mod.mod_values = r.texts.empty() && op == LDAP_MOD_DELETE ? nullptr : r.textPtrs.data();
    return *this;
  }
  Mods &binary(int op, const std::string &type, std::vector<std::string> values) {
    Rec &r = recs_.emplace_back();
    r.type = type;
    r.texts = std::move(values);
    // The bervals are all stored before their addresses are taken in the next loop; growing the
    // vector in between could move them.
    for (auto &v : r.texts)
      r.bvs.push_back({static_cast<ber_len_t>(v.size()), v.data()});
    for (auto &b : r.bvs)
      r.bvPtrs.push_back(&b);
    r.bvPtrs.push_back(nullptr);
    // The flag makes the encoder go by each berval's length, so values may hold zero bytes.
    r.mod.mod_op = op | LDAP_MOD_BVALUES;
    r.mod.mod_type = r.type.data();
    r.mod.mod_bvalues = r.bvPtrs.data();
    return *this;
  }
  // The array is rebuilt on each call, so records added since the last one are included. The
  // pointer is good until the next call or the end of the Mods object, which must outlive the
  // request call.
  LDAPMod **get() {
    arr_.clear();
    for (auto &r : recs_)
      arr_.push_back(&r.mod);
    arr_.push_back(nullptr);
    return arr_.data();
  }

private:
  // mod points into the other members of the same record, so a Rec must not be copied or moved
  // once it is filled.
  struct Rec {
    std::string type;
    std::vector<std::string> texts;
    std::vector<char *> textPtrs;
    std::vector<berval> bvs;
    std::vector<berval *> bvPtrs;
    LDAPMod mod{};
  };
  // A vector here could move the records as it grows and break their inner pointers.
  std::list<Rec> recs_;
  std::vector<LDAPMod *> arr_;
};

// The length 6 has to be given: the first byte is zero, so a string built from the bare literal
// would be empty.
const std::string kPhoto("\x00\x01\xff"
                         "J\x00z",
                         6);

// Encodes values for the "::" form of LDIF and ldapcompare, which can carry bytes that plain text
// cannot.
std::string base64(const std::string &in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The test is written as i + 2 < size because size() - 2 would wrap round for inputs shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended and spoiling the
    // neighbouring bits.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left over gives two characters and two pads: "J" is 0x4A, so v is 0x4A0000, the
  // indexes are 18 and 32, and the result is "Sg==". The 6 bytes of kPhoto make two full groups
  // and need no pad.
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. An empty search text would never end the loop.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// An ldapsearch dump as entries sorted by DN, with lib/tool made one name
// and the operational time stamps left out.
std::map<std::string, std::vector<std::string>> entries(const std::string &dump,
                                                        const std::string &base) {
  std::map<std::string, std::vector<std::string>> out;
  // This renames the subtree inside the DNs; the ou value of the base entry is a separate line and
  // is handled below.
  std::istringstream in(replaceAll(dump, "ou=" + base, "ou=BASE"));
  std::string line, dn;
  while (std::getline(in, line)) {
    if (line.empty()) {
      dn.clear();
      continue;
    }
    if (line.rfind("dn: ", 0) == 0) {
      dn = line;
      // Naming the key creates the entry even if no attribute lines follow, so it still counts in
      // the size comparison.
      out[dn];
      continue;
    }
    // rfind with position 0 tests just the start of the line, as a prefix check.
    if (line.rfind("ou: " + base, 0) == 0)
      line = "ou: BASE";
    // After a blank line dn is empty, so a stray line outside an entry would be filed under an
    // empty key and show up as an extra entry.
    out[dn].push_back(line);
  }
  // Attribute lines are sorted so that the order in which the server returns attributes and values
  // does not matter.
  for (auto &e : out)
    std::sort(e.second.begin(), e.second.end());
  return out;
}

// One step: the LDIF for ldapmodify and the library's request, both over
// the base DN given for "{B}".
struct Step {
  // Label for the failure message.
  const char *what;
  std::string ldif;
  // Returns the result code of the library's request, which has to equal the exit code of
  // ldapmodify for the same change.
  std::function<int(LDAP *, const std::string &dn)> lib;
};

TEST_F(Writable, UpdatesLeaveTheSameDirectoryAsLdapmodify) {
  // Turns the id from an asynchronous call into a result code. A negative id, a timeout or a
  // failed wait gives -1; otherwise ldap_result2error with 1 also releases the response.
  auto result = [](LDAP *ld, int id) {
    LDAPMessage *res = nullptr;
    if (id < 0 || ldap_result(ld, id, LDAP_MSG_ALL, nullptr, &res) <= 0)
      return -1;
    return ldap_result2error(ld, res, 1);
  };
  // The order matters, since later steps build on earlier ones: cn=alice must exist before she is
  // modified, and ou=moved before she is moved into it. Failing steps are wanted too, as their
  // codes are compared as well.
  const std::vector<Step> steps = {
      {"add with a binary value holding zero bytes",
       "dn: cn=alice,{B}\nchangetype: add\nobjectClass: inetOrgPerson\ncn: alice\nsn: Smith\n"
       "mail: a1@example.com\nmail: a2@example.com\njpegPhoto:: " +
           base64(kPhoto) + "\nuserPassword:: " + base64(kPhoto) + "\n",
       [](LDAP *ld, const std::string &b) {
         // The operation 0 is not sent, because an add encodes just type and values. The berval
         // flag still counts, so text and binary records can be mixed in one request.
         Mods m;
         m.text(0, "objectClass", {"inetOrgPerson"})
             .text(0, "cn", {"alice"})
             .text(0, "sn", {"Smith"});
         m.text(0, "mail", {"a1@example.com", "a2@example.com"}).binary(0, "jpegPhoto", {kPhoto});
         m.binary(0, "userPassword", {kPhoto});
         return ldap_add_ext_s(ld, ("cn=alice," + b).c_str(), m.get(), nullptr, nullptr);
       }},
      {"add of an entry that exists",
       "dn: cn=alice,{B}\nchangetype: add\nobjectClass: inetOrgPerson\ncn: alice\nsn: Other\n",
       [](LDAP *ld, const std::string &b) {
         Mods m;
         m.text(0, "objectClass", {"inetOrgPerson"})
             .text(0, "cn", {"alice"})
             .text(0, "sn", {"Other"});
         return ldap_add_s(ld, ("cn=alice," + b).c_str(), m.get());
       }},
      {"modify: add, delete one value, replace, add",
       "dn: cn=alice,{B}\nchangetype: modify\nadd: telephoneNumber\ntelephoneNumber: +1 555 "
       "0100\n-\n"
       "delete: mail\nmail: a1@example.com\n-\nreplace: sn\nsn: Smyth\n-\nadd: description\n"
       "description: first\ndescription: second\n-\n",
       [](LDAP *ld, const std::string &b) {
         // Four records in one request, in the order of the LDIF. The last one uses bervals, so
         // both value forms go through the modify encoding.
         Mods m;
         m.text(LDAP_MOD_ADD, "telephoneNumber", {"+1 555 0100"});
         m.text(LDAP_MOD_DELETE, "mail", {"a1@example.com"})
             .text(LDAP_MOD_REPLACE, "sn", {"Smyth"});
         m.binary(LDAP_MOD_ADD, "description", {"first", "second"});
         return ldap_modify_ext_s(ld, ("cn=alice," + b).c_str(), m.get(), nullptr, nullptr);
       }},
      {"modify: delete a whole attribute (no values)",
       "dn: cn=alice,{B}\nchangetype: modify\ndelete: description\n-\n",
       [](LDAP *ld, const std::string &b) {
         Mods m;
         // The empty list gives a null value array, which removes both description values added by
         // the step before.
         m.text(LDAP_MOD_DELETE, "description", {});
         return ldap_modify_s(ld, ("cn=alice," + b).c_str(), m.get());
       }},
      {"modify of an entry that does not exist",
       "dn: cn=nobody,{B}\nchangetype: modify\nreplace: sn\nsn: x\n-\n",
       [](LDAP *ld, const std::string &b) {
         Mods m;
         m.text(LDAP_MOD_REPLACE, "sn", {"x"});
         return ldap_modify_s(ld, ("cn=nobody," + b).c_str(), m.get());
       }},
      {"add through the older asynchronous form",
       "dn: cn=bob,{B}\nchangetype: add\nobjectClass: person\ncn: bob\nsn: Jones\n",
       [&](LDAP *ld, const std::string &b) {
         Mods m;
         m.text(0, "objectClass", {"person"}).text(0, "cn", {"bob"}).text(0, "sn", {"Jones"});
         // ldap_add returns an id or -1, and result accepts either, so a failed send shows up as
         // -1 against the tool's code.
         return result(ld, ldap_add(ld, ("cn=bob," + b).c_str(), m.get()));
       }},
      {"modify DN keeping the old RDN value",
       "dn: cn=bob,{B}\nchangetype: modrdn\nnewrdn: cn=robert\ndeleteoldrdn: 0\n",
       [](LDAP *ld, const std::string &b) {
         // With 0 the old value stays, so the entry has both bob and robert as cn.
         return ldap_modrdn_s(ld, ("cn=bob," + b).c_str(), "cn=robert", 0);
       }},
      {"add a container",
       "dn: ou=moved,{B}\nchangetype: add\nobjectClass: organizationalUnit\nou: moved\n",
       [&](LDAP *ld, const std::string &b) {
         Mods m;
         m.text(0, "objectClass", {"organizationalUnit"}).text(0, "ou", {"moved"});
         int id = -1;
         int rc = ldap_add_ext(ld, ("ou=moved," + b).c_str(), m.get(), nullptr, nullptr, &id);
         return rc != 0 ? rc : result(ld, id);
       }},
      {"modify DN to a new superior, dropping the old RDN value",
       "dn: cn=alice,{B}\nchangetype: modrdn\nnewrdn: cn=alicia\ndeleteoldrdn: 1\n"
       "newsuperior: ou=moved,{B}\n",
       [&](LDAP *ld, const std::string &b) {
         int id = -1;
         // The 1 drops the old cn value, which the later compare of cn with alice confirms by
         // expecting 5.
         int rc = ldap_rename(ld, ("cn=alice," + b).c_str(), "cn=alicia", ("ou=moved," + b).c_str(),
                              1, nullptr, nullptr, &id);
         return rc != 0 ? rc : result(ld, id);
       }},
      {"delete", "dn: cn=robert,{B}\nchangetype: delete\n",
       [](LDAP *ld, const std::string &b) {
         return ldap_delete_ext_s(ld, ("cn=robert," + b).c_str(), nullptr, nullptr);
       }},
      {"delete of an entry with children", "dn: ou=moved,{B}\nchangetype: delete\n",
       [](LDAP *ld, const std::string &b) { return ldap_delete_s(ld, ("ou=moved," + b).c_str()); }},
      {"delete through the older asynchronous form", "dn: cn=gone,{B}\nchangetype: delete\n",
       [&](LDAP *ld, const std::string &b) {
         return result(ld, ldap_delete(ld, ("cn=gone," + b).c_str()));
       }},
  };
  const std::string lib = "ou=lib,dc=example,dc=com", tool = "ou=tool,dc=example,dc=com";
  for (const Step &s : steps) {
    std::string out;
    // The tool works under ou=tool and the library under ou=lib, so neither run disturbs the other
    // and both start each step from the same state.
    int toolRc = peer_->ldapModify(replaceAll(s.ldif, "{B}", tool), &out);
    EXPECT_EQ(s.lib(ld_, lib), toolRc) << s.what << ": " << out;
  }
  std::string libDump, toolDump;
  // The '*' asks for user attributes only, so operational ones such as time stamps, which would
  // differ between the subtrees, are not in the dumps.
  ASSERT_EQ(peer_->ldapSearch("-b " + lib + " '*'", &libDump), 0) << libDump;
  ASSERT_EQ(peer_->ldapSearch("-b " + tool + " '*'", &toolDump), 0) << toolDump;
  auto libEntries = entries(libDump, "lib");
  EXPECT_EQ(libEntries.size(), 3u) << libDump; // the base, ou=moved, cn=alicia
  EXPECT_EQ(libEntries, entries(toolDump, "tool")) << libDump << "\n----\n" << toolDump;

  // The compare calls give what ldapcompare gives, on the same entries.
  struct Cmp {
    std::string dn, attr, value;
  };
  const std::vector<Cmp> compares = {
      {"cn=alicia,ou=moved,", "sn", "Smyth"},
      {"cn=alicia,ou=moved,", "sn", "Smith"},
      {"cn=alicia,ou=moved,", "cn", "alice"},
      {"cn=alicia,ou=moved,", "title", "x"},
      {"cn=nobody,", "cn", "x"},
      {"cn=alicia,ou=moved,", "userPassword", kPhoto},
      {"cn=alicia,ou=moved,", "userPassword", "J"},
  };
  // The tool's codes are collected and checked against a fixed list at the end, so the tool and
  // the library cannot pass by failing alike. A match is 6, a mismatch 5, a missing attribute 16
  // and a missing entry 32.
  std::vector<int> toolCodes;
  for (const Cmp &c : compares) {
    // The encoding is chosen by attribute and not by content, so the plain "J" is sent to the tool
    // as base64 too.
    std::string arg =
        c.attr == "userPassword" ? c.attr + "::" + base64(c.value) : c.attr + ":" + c.value;
    int toolRc = peer_->ldapCompare(shellQuote(c.dn + tool) + " " + shellQuote(arg));
    toolCodes.push_back(toolRc);
    std::string dn = c.dn + lib;
    berval bv{static_cast<ber_len_t>(c.value.size()), const_cast<char *>(c.value.data())};
    EXPECT_EQ(ldap_compare_ext_s(ld_, dn.c_str(), c.attr.c_str(), &bv, nullptr, nullptr), toolRc)
        << c.dn << c.attr;
    // The older forms measure the value with strlen and would cut it at a zero byte, so kPhoto is
    // left to the berval form.
    if (c.value.find('\0') == std::string::npos) {
      EXPECT_EQ(ldap_compare_s(ld_, dn.c_str(), c.attr.c_str(), c.value.c_str()), toolRc);
      EXPECT_EQ(result(ld_, ldap_compare(ld_, dn.c_str(), c.attr.c_str(), c.value.c_str())),
                toolRc);
    }
  }
  // The old RDN value went with the rename; values with zero bytes compare
  // by their length.
  EXPECT_EQ(toolCodes, (std::vector<int>{6, 5, 5, 16, 32, 6, 5}));
}

TEST_F(Writable, EmptyModificationListIsSentAndAnswered) {
  // The list exists but has no records, so it passes the argument check and is encoded as an empty
  // SEQUENCE.
  LDAPMod *none[] = {nullptr};
  int id = -1;
  ASSERT_EQ(ldap_modify_ext(ld_, "ou=lib,dc=example,dc=com", none, nullptr, nullptr, &id), 0);
  EXPECT_GT(id, 0);
  LDAPMessage *res = nullptr;
  ASSERT_EQ(ldap_result(ld_, id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_MODIFY);
  EXPECT_EQ(ldap_msgid(res), id);
  int code = -1;
  // The last argument releases the response, so res must not be used after this line.
  ASSERT_EQ(ldap_parse_result(ld_, res, &code, nullptr, nullptr, nullptr, nullptr, 1), 0);
  // The server took it apart: not a protocol error.
  EXPECT_NE(code, 2);
}

TEST_F(Writable, MissingArgumentsAreRefusedBeforeAnythingIsSent) {
  Mods m;
  m.text(0, "cn", {"x"});
  berval bv{1, const_cast<char *>("x")};
  // A marker value: the checks must refuse before checkedRequest sets the id to -1, so 77 has to
  // survive each case.
  int id = 77;
  struct Case {
    const char *what;
    std::function<int()> call;
  };
  const std::vector<Case> cases = {
      {"modify without DN",
       [&] { return ldap_modify_ext(ld_, nullptr, m.get(), nullptr, nullptr, &id); }},
      {"modify without mods",
       [&] { return ldap_modify_ext(ld_, "cn=x", nullptr, nullptr, nullptr, &id); }},
      {"modify without id",
       [&] { return ldap_modify_ext(ld_, "cn=x", m.get(), nullptr, nullptr, nullptr); }},
      {"add without attributes",
       [&] { return ldap_add_ext(ld_, "cn=x", nullptr, nullptr, nullptr, &id); }},
      {"delete without DN", [&] { return ldap_delete_ext(ld_, nullptr, nullptr, nullptr, &id); }},
      {"rename without new RDN",
       [&] { return ldap_rename(ld_, "cn=x", nullptr, nullptr, 1, nullptr, nullptr, &id); }},
      {"rename without id",
       [&] { return ldap_rename(ld_, "cn=x", "cn=y", nullptr, 1, nullptr, nullptr, nullptr); }},
      {"compare without value",
       [&] { return ldap_compare_ext(ld_, "cn=x", "cn", nullptr, nullptr, nullptr, &id); }},
      {"compare without attribute",
       [&] { return ldap_compare_ext(ld_, "cn=x", nullptr, &bv, nullptr, nullptr, &id); }},
      {"synchronous compare without DN", [&] { return ldap_compare_s(ld_, nullptr, "cn", "x"); }},
      {"synchronous delete without DN", [&] { return ldap_delete_s(ld_, nullptr); }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), LDAP_PARAM_ERROR) << c.what;
    EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR) << c.what;
    EXPECT_EQ(id, 77) << c.what << ": nothing written through the id";
  }
  // The older asynchronous forms report just -1, so the real code is checked through the session.
  EXPECT_EQ(ldap_compare(ld_, "cn=x", "cn", nullptr), -1);
  EXPECT_EQ(ldap_get_errno(ld_), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_modify(ld_, nullptr, m.get()), -1);
  // ldap_compare_s turns a null handle away itself with -1, whereas ldap_delete_s in the next line
  // leaves that to the frame.
  EXPECT_EQ(ldap_compare_s(nullptr, "cn=x", "cn", "x"), -1);
  EXPECT_EQ(ldap_delete_s(nullptr, "cn=x"), LDAP_PARAM_ERROR); // the frame refuses
  // Nothing was sent: no id was taken from the table.
  EXPECT_EQ(table()->mt_free, table()->mt_size);
}

TEST_F(Writable, ControlsGoWithTheRequestAndCriticalClientControlsAreRefused) {
  // A critical control no server knows: slapd answers 12 when it is sent.
  LDAPControl unknown{const_cast<char *>("1.3.6.1.4.1.32473.99.1"), {0, nullptr}, 1};
  LDAPControl *list[] = {&unknown, nullptr};
  LDAPControl *none[] = {nullptr};
  const char *dn = "cn=nobody,ou=lib,dc=example,dc=com";
  int id = 5;
  // The list stands in the client control position, so the control check fails and the worker is
  // not called.
  EXPECT_EQ(ldap_delete_ext(ld_, dn, nullptr, list, &id), 12); // as a client control
  EXPECT_EQ(table()->mt_free, table()->mt_size);               // nothing sent
  // The same list as server controls does go out, and here the 12 is the server's answer.
  EXPECT_EQ(ldap_delete_ext_s(ld_, dn, list, nullptr), 12);
  // Without the control the server looks for the entry and reports it missing, which shows that
  // the 12 above came from the control.
  EXPECT_EQ(ldap_delete_ext_s(ld_, dn, nullptr, nullptr), 32);
  // The session's default server controls go with requests that give none,
  // not with those that give a list, even an empty one.
  ASSERT_EQ(ldap_set_option(ld_, LDAP_OPT_SERVER_CONTROLS, list), 0);
  EXPECT_EQ(ldap_delete_ext_s(ld_, dn, nullptr, nullptr), 12);
  EXPECT_EQ(ldap_compare_s(ld_, dn, "cn", "x"), 12);
  // A list holding just the closing null counts as given, so the defaults stay out and the answer
  // is 32 again.
  EXPECT_EQ(ldap_delete_ext_s(ld_, dn, none, nullptr), 32);
  EXPECT_EQ(ldap_abandon_ext(ld_, 1, nullptr, list), 12);
}

TEST(UpdateLocal, RenameToAnUnreachableServerGivesMinusOneAndServerDown) {
  LDAP *ld = ldap_init("127.0.0.1", wevtest::freeLoopbackPort());
  ASSERT_NE(ld, nullptr);
  // The failure happens before any server answer, so minusOne turns it into -1 and the cause has
  // to be read from the session.
  EXPECT_EQ(ldap_rename_s(ld, "cn=a,dc=x", "cn=b", nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_SERVER_DOWN);
  EXPECT_EQ(ldap_modrdn_s(ld, "cn=a,dc=x", "cn=b", 1), -1);
  // The synchronous delete does not set minusOne and returns the code directly.
  EXPECT_EQ(ldap_delete_ext_s(ld, "cn=a,dc=x", nullptr, nullptr), LDAP_SERVER_DOWN);
  ldap_unbind(ld);
}

TEST(UpdateLocal, ModsFreeReleasesRecordsAndOptionallyTheArray) {
  // Allocates each part separately from the C heap, as ldap_mods_free expects. The n + 1 slots
  // from calloc leave the closing null in place.
  auto make = [](int op, const char *type, int n) {
    auto *m = static_cast<LDAPMod *>(std::calloc(1, sizeof(LDAPMod)));
    m->mod_op = op;
    m->mod_type = strdup(type);
    if (op & LDAP_MOD_BVALUES) {
      m->mod_bvalues = static_cast<berval **>(std::calloc(n + 1, sizeof(berval *)));
      for (int i = 0; i < n; ++i) {
        m->mod_bvalues[i] = static_cast<berval *>(std::calloc(1, sizeof(berval)));
        m->mod_bvalues[i]->bv_val = static_cast<char *>(std::malloc(3));
        m->mod_bvalues[i]->bv_len = 3;
      }
    } else if (n > 0) {
      m->mod_values = static_cast<char **>(std::calloc(n + 1, sizeof(char *)));
      for (int i = 0; i < n; ++i)
        m->mod_values[i] = strdup("v");
    }
    return m;
  };
  // The sanitizer build sees a leak or a double free here.
  auto **mods = static_cast<LDAPMod **>(std::calloc(4, sizeof(LDAPMod *)));
  // Text values, berval values and no values each take their own path through the release; the
  // fourth slot stays null and ends the list.
  mods[0] = make(LDAP_MOD_ADD, "cn", 2);
  mods[1] = make(LDAP_MOD_REPLACE | LDAP_MOD_BVALUES, "jpegPhoto", 2);
  mods[2] = make(LDAP_MOD_DELETE, "mail", 0);
  ldap_mods_free(mods, 0);
  mods[0] = make(LDAP_MOD_ADD, "sn", 1);
  // mods[2] still points at a record released by the first call. The null here stops the second
  // call before it gets there.
  mods[1] = nullptr;
  ldap_mods_free(mods, 1);
  ldap_mods_free(nullptr, 1);
}

} // namespace
