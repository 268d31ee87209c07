// A recorded change made ready to send: change data written by the host's
// LDIF writers in the change hooks' layout parses back to what was
// written; the parser's rules on odd data; the control text; password
// values decoded, and never shown in a debug run; the operational-attribute
// control trimmed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/include/ber.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/include/pwd_format.h"
#include "support/include/debuglog.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

// A modification as the test compares it: type, operation without the
// binary bit, whether it is binary, values as bytes.
struct Mod {
  std::string type;
  // 0 is add, 1 delete and 2 replace, the same numbers that index kOps in modifyData.
  int op;
  bool binary;
  std::vector<std::string> values;
  // The type compares in any case, as attribute names do in LDAP. The values must agree byte for
  // byte and in order.
  bool operator==(const Mod& o) const {
    return strcasecmp(type.c_str(), o.type.c_str()) == 0 && op == o.op && binary == o.binary && values == o.values;
  }
};
// Lets a failed comparison print the modifications in readable form.
std::ostream& operator<<(std::ostream& os, const Mod& m) {
  os << "{" << m.type << " op=" << m.op << (m.binary ? " bin" : "");
  for (const auto& v : m.values) os << " [" << v << "]";
  return os << "}";
}

// A null list and an empty one both give an empty vector; a test that has to tell them apart
// checks the pointer as well.
std::vector<Mod> modsOf(LDAPMod** mods) {
  std::vector<Mod> out;
  for (LDAPMod** m = mods; m && *m; ++m) {
    Mod x{(*m)->mod_type ? (*m)->mod_type : "", (*m)->mod_op & ~LDAP_MOD_BVALUES,
          ((*m)->mod_op & LDAP_MOD_BVALUES) != 0, {}};
    // The two value arrays share a union in LDAPMod, so the binary bit decides which may be read.
    // Binary values are copied by length and keep their zero bytes; the others end at the first
    // zero.
    if (x.binary)
      for (berval** v = (*m)->mod_bvalues; v && *v; ++v) x.values.emplace_back((*v)->bv_val, (*v)->bv_len);
    else
      for (char** v = (*m)->mod_values; v && *v; ++v) x.values.emplace_back(*v);
    out.push_back(std::move(x));
  }
  return out;
}

// The change hooks' layout of a modify: per modification its operation
// line, a value line per value by the host's value writer, and "-".
std::string modifyData(const std::vector<Mod>& mods) {
  // One buffer serves all the values. The writer appends at used and grows cap when needed; used
  // goes back to 0 before each value, so that only its own lines are appended to the result.
  char* buf = nullptr;
  size_t used = 0, cap = 0;
  static const char* const kOps[] = {"add:", "delete:", "replace:"};
  std::string out;
  for (const Mod& m : mods) {
    // Written without a space after the colon, while the parser's own cases below use "add: cn"
    // with one; both forms have to be read.
    out += std::string(kOps[m.op]) + m.type + "\n";
    for (const std::string& v : m.values) {
      used = 0;
      EXPECT_EQ(put_type_and_value(&buf, &used, &cap, m.type.c_str(), v.data(), static_cast<int>(v.size())), 0);
      out.append(buf, used);
    }
    out += "-\n";
  }
  free(buf);
  return out;
}

// A record as the store's readers leave it, with the change data and
// control text given.
struct Record {
  replOperation* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
  // The types are LDAP request tags in decimal: 104 (0x68) is add, 102 (0x66) modify, 108 (0x6c)
  // modify DN and 74 (0x4a) delete. The type decides which layout the parser expects in the data.
  Record(uint32_t type, const std::string& data, const std::string& controls = "") {
    // This identifier comes back in the update identification control, whose value ends in ":7 "
    // in the filtering test.
    ro->ro_id = 7;
    ro->ro_type = type;
    ro->ro_dn = strdup("cn=target,o=test");
    // The strings come from the C heap because the destructor leaves them to freeReplOperation.
    // One more byte holds the terminator, which ro_data_size does not count.
    ro->ro_data = static_cast<char*>(malloc(data.size() + 1));
    memcpy(ro->ro_data, data.data(), data.size());
    ro->ro_data[data.size()] = 0;
    ro->ro_data_size = static_cast<uint32_t>(data.size());
    ro->ro_control_data = strdup(controls.c_str());
    ro->ro_control_size = static_cast<uint32_t>(controls.size());
  }
  ~Record() {
    // The parse results are the cache's or the retry's to free.
    if (ro->ro_controls) ldap_controls_free(ro->ro_controls);
    if (ro->ro_mods) ldap_mods_free(ro->ro_mods, 1);
    // The new names are parse results too, and have to be released while the record still exists.
    free(ro->ro_newrdn);
    free(ro->ro_newsuperior);
    freeReplOperation(ro);
  }
};

const std::string kLong(150, 'x');  // folded by the writer
// The length is given because the first byte is zero, where a plain C string would end: four bytes
// and the seven of " binary" make 11.
const std::string kBinary("\x00\x01\xff\x80 binary", 11);

TEST(ChangeData, WhatTheWritersWriteParsesBackEqual) {
  // Entries: entry2str writes them; base-64, folded and binary values.
  {
    entry* e = str2entry(("dn: cn=Round Trip,o=test\nobjectclass: top\nobjectclass: person\ncn: Round Trip\n"
                          "sn:: w6nDqMOg\ndescription: " + kLong + "\n")
                             .c_str(),
                         0, 0);
    ASSERT_NE(e, nullptr);
    // Handed over as a counted value, since the LDIF text above is read as a C string and could
    // not carry the leading zero byte.
    berval bin = {static_cast<ber_len_t>(kBinary.size()), const_cast<char*>(kBinary.data())};
    berval* bins[] = {&bin, nullptr};
    ASSERT_EQ(slapi_entry_attr_merge(e, "jpegPhoto", bins), 0);
    int len = 0;
    char* text = entry2str(e, &len, 0);
    ASSERT_NE(text, nullptr);
    // The text stands on its own, so the entry can go before the parse; the record in turn copies
    // the text before that is freed.
    entry_free(e);
    Record r(104, std::string(text, static_cast<size_t>(len)));
    free(text);
    ASSERT_EQ(parseReplOperation(r.ro), 0);
    // The dn line yields no modification, and the two objectclass lines become one with two
    // values. Only the values that had to be written in base-64 come back binary.
    EXPECT_EQ(modsOf(r.ro->ro_mods), (std::vector<Mod>{{"objectclass", 0, false, {"top", "person"}},
                                                       {"cn", 0, false, {"Round Trip"}},
                                                       {"sn", 0, true, {"\xc3\xa9\xc3\xa8\xc3\xa0"}},
                                                       {"description", 0, false, {kLong}},
                                                       {"jpegPhoto", 0, true, {kBinary}}}));
  }
  // Modification lists: replace is always binary; base-64 values are binary.
  const std::vector<std::vector<Mod>> lists = {
      {{"description", 0, false, {"one", "two"}}, {"seeAlso", 1, false, {}}, {"cn", 2, true, {"a", "b"}}},
      {{"description", 0, false, {kLong}}, {"jpegPhoto", 0, true, {kBinary}}, {"sn", 1, true, {"\xc3\xa9t\xc3\xa9"}}},
      {{"telephoneNumber", 2, false, {}}},  // a value-less modification is not binary
  };
  for (const auto& mods : lists) {
    Record r(102, modifyData(mods));
    ASSERT_EQ(parseReplOperation(r.ro), 0) << r.ro->ro_data;
    // Holds only because the lists already state the binary flag the parser will set; a replace
    // with values but marked as not binary would come back different.
    EXPECT_EQ(modsOf(r.ro->ro_mods), mods) << r.ro->ro_data;
  }
  // Modify DN, with and without a new superior.
  const struct {
    std::string data;
    const char* rdn;
    unsigned deleteOld;
    const char* superior;
  } renames[] = {
      {"newrdn: cn=New\ndeleteoldrdn: 1\n", "cn=New", 1, nullptr},
      {"newrdn: cn=New\ndeleteoldrdn: 0\nnewSuperior: ou=There,o=test\n", "cn=New", 0, "ou=There,o=test"},
  };
  for (const auto& k : renames) {
    Record r(108, k.data);
    ASSERT_EQ(parseReplOperation(r.ro), 0) << k.data;
    EXPECT_STREQ(r.ro->ro_newrdn, k.rdn);
    EXPECT_EQ(r.ro->ro_deleteoldrdn, k.deleteOld);
    // With a null expectation this passes only if the field is null as well, so the first case
    // also checks that no superior is made up.
    EXPECT_STREQ(r.ro->ro_newsuperior, k.superior);
    EXPECT_EQ(r.ro->ro_mods, nullptr);
  }
}

// Joining goes by neighbouring lines: cn, cn, sn, cn gives three modifications, the last cn being
// separate from the first two. For a modify DN, an odd deleteoldrdn value counts as 1, and a line
// other than newSuperior in its place is ignored, but a line after newSuperior is refused with 80.
TEST(ChangeData, TheParsersRules) {
  const struct {
    const char* name;
    uint32_t type;
    std::string data;
    int rc;
    std::vector<Mod> mods;
    // Left null where no new name is expected, and then the field must be null too; deleteOld is
    // compared only when a name is given.
    const char* rdn = nullptr;
    unsigned deleteOld = 0;
  } cases[] = {
      {"lines before dn skipped", 104, "version: 1\nsn: before\ndn: cn=x,o=test\ncn: x\n", 0, {{"cn", 0, false, {"x"}}}},
      {"runs joined, a later run new", 104, "dn: cn=x,o=test\ncn: a\ncn: b\nsn: s\ncn: c\n", 0,
       {{"cn", 0, false, {"a", "b"}}, {"sn", 0, false, {"s"}}, {"cn", 0, false, {"c"}}}},
      {"delete then - is value-less", 102, "delete: description\n-\nadd: cn\ncn: y\n-\n", 0,
       {{"description", 1, false, {}}, {"cn", 0, false, {"y"}}}},
      {"two-value replace", 102, "replace: cn\ncn: a\ncn: b\n-\n", 0, {{"cn", 2, true, {"a", "b"}}}},
      {"last block without -", 102, "add: cn\ncn: z\n-\ndelete: sn\n", 0,
       {{"cn", 0, false, {"z"}}, {"sn", 1, false, {}}}},
      {"modify's first line no operation", 102, "cn: x\n-\n", 80, {}},
      {"modify DN's first line not newrdn", 108, "deleteoldrdn: 1\n", 80, {}},
      {"deleteoldrdn 0", 108, "newrdn: cn=y\ndeleteoldrdn: 0\n", 0, {}, "cn=y", 0},
      {"deleteoldrdn 1", 108, "newrdn: cn=y\ndeleteoldrdn: 1\n", 0, {}, "cn=y", 1},
      {"deleteoldrdn other", 108, "newrdn: cn=y\ndeleteoldrdn: x\n", 0, {}, "cn=y", 1},
      {"another line for newSuperior ignored", 108, "newrdn: cn=y\ndeleteoldrdn: 0\nsn: z\n", 0, {}, "cn=y", 0},
      {"nothing after the modify DN", 108, "newrdn: cn=y\ndeleteoldrdn: 0\nnewSuperior: o=a\nsn: z\n", 80, {}},
      {"delete: one value of type delete", 74, "delete:cn=x,o=test\n", 0, {{"delete", 0, false, {"cn=x,o=test"}}}},
  };
  for (const auto& k : cases) {
    Record r(k.type, k.data);
    EXPECT_EQ(parseReplOperation(r.ro), k.rc) << k.name;
    EXPECT_EQ(modsOf(r.ro->ro_mods), k.mods) << k.name;
    EXPECT_STREQ(r.ro->ro_newrdn, k.rdn) << k.name;
    if (k.rdn) {
      EXPECT_EQ(r.ro->ro_deleteoldrdn, k.deleteOld) << k.name;
    }
    // A refused change data keeps nothing; an accepted one is ready.
    EXPECT_EQ(r.ro->ro_controls == nullptr, k.rc != 0) << k.name;
    EXPECT_EQ(r.ro->ro_parsed, k.rc == 0 ? 1 : 0) << k.name;
  }
  // Empty change data: the controls only.
  Record empty(102, "");
  // Even without data the record gets the ManageDsaIT control, which is put in front of whatever
  // the control text holds.
  ASSERT_EQ(parseReplOperation(empty.ro), 0);
  EXPECT_EQ(empty.ro->ro_mods, nullptr);
  ASSERT_NE(empty.ro->ro_controls, nullptr);
  EXPECT_STREQ(empty.ro->ro_controls[0]->ldctl_oid, "2.16.840.1.113730.3.4.2");
  EXPECT_EQ(empty.ro->ro_controls[1], nullptr);
  EXPECT_EQ(empty.ro->ro_parsed, 1);
  // No record counts as nothing to do, not as a failure.
  EXPECT_EQ(parseReplOperation(nullptr), 0);
}

TEST(ChangeData, TheControlTextComesBackAfterManageDsaIt) {
  std::string value("\x30\x03\x02\x01\x05", 5);
  // The two controls differ in what the text has to preserve: one is critical and has a value, the
  // other is neither critical nor has one.
  LDAPControl a{const_cast<char*>("1.2.3.4"), {static_cast<ber_len_t>(value.size()), value.data()}, 1};
  LDAPControl b{const_cast<char*>("1.3.6.1.4.1.32473.1.10.23"), {0, nullptr}, 0};
  LDAPControl* list[] = {&a, &b, nullptr};
  char* text = nullptr;
  int len = 0;
  ASSERT_EQ(control2stringarray(list, &text, &len), 0);
  Record r(74, "delete:cn=x\n", std::string(text, static_cast<size_t>(len)));
  free(text);
  ASSERT_EQ(parseReplOperation(r.ro), 0);
  LDAPControl** c = r.ro->ro_controls;
  // ManageDsaIT comes first, then the two recorded controls in their old order, then the closing
  // null.
  ASSERT_TRUE(c && c[0] && c[1] && c[2]);
  EXPECT_EQ(c[3], nullptr);
  EXPECT_STREQ(c[0]->ldctl_oid, "2.16.840.1.113730.3.4.2");
  EXPECT_EQ(c[0]->ldctl_iscritical, 1);
  EXPECT_EQ(c[0]->ldctl_value.bv_len, 0u);
  EXPECT_STREQ(c[1]->ldctl_oid, "1.2.3.4");
  EXPECT_EQ(c[1]->ldctl_iscritical, 1);
  EXPECT_EQ(std::string(c[1]->ldctl_value.bv_val, c[1]->ldctl_value.bv_len), value);
  EXPECT_STREQ(c[2]->ldctl_oid, "1.3.6.1.4.1.32473.1.10.23");
  EXPECT_EQ(c[2]->ldctl_iscritical, 0);
  // A control text that does not read back: refused, nothing kept.
  Record bad(74, "delete:cn=x\n", "control: \n");
  // The change data is good here, so the refusal comes from the control text alone; its code is 90
  // rather than the parser's 80.
  EXPECT_EQ(parseReplOperation(bad.ro), 90);
  EXPECT_EQ(bad.ro->ro_controls, nullptr);
}

// Sets up the global directory key that stored encodes with. The decoding functions take no key
// argument, so each test needs the global in place before it starts.
class Passwords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(genTmpKeyDataVal("repl-oper-seed", "replopersalt", &g_DirKeyData), 0);
    dir_ = wevtest::makeTempDir("replpw-");
  }
  void TearDown() override {
    // Done here as well as in the debug test, because a failed ASSERT leaves that test early; the
    // log has to be closed before its directory is removed.
    write_ldap_debug(0);
    ldap_debug_file_close();
    freeAesKeyData(g_DirKeyData);
    // Reset so that nothing later in the process uses the freed key.
    g_DirKeyData = nullptr;
    wevtest::removeTree(dir_);
  }
  // Gives the stored form of a clear password, or an empty string when the encoding fails; the
  // tests assert that it is not empty before relying on it.
  std::string stored(int format, const char* clear) {
    char* out = nullptr;
    int n = format_password(format, "ab", g_DirKeyData, clear, static_cast<int>(strlen(clear)), &out);
    std::string s = n > 0 && out ? std::string(out, static_cast<size_t>(n)) : "";
    free(out);
    return s;
  }
  wevtest::CryptoKitHome kit_;
  std::string dir_;
};

// AES and masked values can be turned back into clear text, a SHA hash cannot and stays as stored.
// The attribute decides as well: the same AES text in description is left alone, while
// USERPASSWORD matches in any case.
TEST_F(Passwords, ValuesAreDecodedInPlaceAndOthersLeftAlone) {
  const std::string aes = stored(PWD_FORMAT_AES256, "first-secret");
  const std::string mask = stored(PWD_FORMAT_IMASK, "second-secret");
  const std::string sha = stored(PWD_FORMAT_SHA, "third-secret");
  ASSERT_FALSE(aes.empty() || mask.empty() || sha.empty());
  Record r(102, modifyData({{"userPassword", 0, false, {aes}},
                            {"USERPASSWORD", 2, true, {mask, sha}},
                            {"description", 0, false, {aes}}}));
  ASSERT_EQ(parseReplOperation(r.ro), 0);
  // This one changes ro_mods itself, so it suits a record that shares its modifications with
  // nobody; decodeFilteredPasswords is the counterpart for shared ones.
  decodeReploperModList(r.ro);
  EXPECT_EQ(modsOf(r.ro->ro_mods), (std::vector<Mod>{{"userPassword", 0, false, {"first-secret"}},
                                                     {"USERPASSWORD", 2, true, {"second-secret", sha}},
                                                     {"description", 0, false, {aes}}}));
}

// The change-data cache hands one parsed change to the agents of every
// agreement of the context: a consumer whose key data differ gets the
// passwords in clear in copies of its record's own, the shared
// modifications stay as parsed (a crypto-matched consumer sends them as
// stored).
TEST_F(Passwords, DecodedForOneConsumerTheSharedDataStayAsParsed) {
  const std::string aes = stored(PWD_FORMAT_AES256, "first-secret");
  const std::string mask = stored(PWD_FORMAT_IMASK, "second-secret");
  const std::string sha = stored(PWD_FORMAT_SHA, "third-secret");
  ASSERT_FALSE(aes.empty() || mask.empty() || sha.empty());
  Record r(102, modifyData({{"userPassword", 0, false, {aes}},
                            {"USERPASSWORD", 2, true, {mask, sha}},
                            {"description", 0, false, {aes}},
                            {"replicaCredentials", 2, false, {sha}}}));
  ASSERT_EQ(parseReplOperation(r.ro), 0);
  // Taken before any decoding, to compare the shared list with once after decoding and again after
  // cleanup.
  const std::vector<Mod> parsed = modsOf(r.ro->ro_mods);
  ReplFilteredTypes none;
  // Must come before the decoding, which works on the filtered list this call builds. An empty
  // filter drops nothing, so all four modifications are there.
  ASSERT_EQ(applyFilterToReplOperation(r.ro, &none), 0);
  ASSERT_EQ(decodeFilteredPasswords(r.ro), 0);
  // The replace of replicaCredentials was written as not binary but is parsed as binary, like any
  // replace with a value; its hash cannot be decoded and stays.
  EXPECT_EQ(modsOf(r.ro->ro_filtered_mods), (std::vector<Mod>{{"userPassword", 0, false, {"first-secret"}},
                                                              {"USERPASSWORD", 2, true, {"second-secret", sha}},
                                                              {"description", 0, false, {aes}},
                                                              {"replicaCredentials", 2, true, {sha}}}));
  EXPECT_EQ(modsOf(r.ro->ro_mods), parsed);
  // Nothing to decode: the modification stays borrowed.
  EXPECT_EQ(r.ro->ro_filtered_mods[3], r.ro->ro_mods[3]);
  // Frees the copies only. The comparison after it would show a borrowed value that had been freed
  // along with them.
  cleanup_filtered_data(r.ro);  // the leak checker sees the copies go
  EXPECT_EQ(modsOf(r.ro->ro_mods), parsed);
}

// Agents of several agreements decoding one cached change at once, each
// with its own record borrowing the cache's modifications, as their
// threads do: none frees or changes what the others read (decoding the
// shared values in place freed a value once per agent that came at once).
TEST_F(Passwords, AgentsDecodingOneCachedChangeAtOnce) {
  const std::string aes = stored(PWD_FORMAT_AES256, "shared-secret");
  ASSERT_FALSE(aes.empty());
  constexpr int kAgents = 8, kRounds = 50;
  // The threads only count their failures; the expectation is checked once, after they have all
  // been joined.
  std::atomic<int> wrong{0};
  for (int round = 0; round < kRounds; ++round) {
    Record cached(102, modifyData({{"replicaCredentials", 2, false, {aes}}, {"description", 0, false, {"d"}}}));
    ASSERT_EQ(parseReplOperation(cached.ro), 0);
    const std::vector<Mod> parsed = modsOf(cached.ro->ro_mods);
    // What each agent should see: the parsed list with only the first modification's value in
    // clear.
    std::vector<Mod> clear = parsed;
    ASSERT_EQ(clear.size(), 2u);
    clear[0].values = {"shared-secret"};
    std::atomic<int> ready{0};
    std::vector<std::thread> agents;
    for (int a = 0; a < kAgents; ++a)
      agents.emplace_back([&] {
        // All at once, as the agents of a context take a change together.
        ++ready;
        while (ready.load() < kAgents) std::this_thread::yield();
        // Each thread has a filter of its own, so the cached change is the only data they share.
        ReplFilteredTypes none;
        // A record on the stack that borrows the modifications and controls of the cached one. It
        // must only go through cleanup_filtered_data, never freeReplOperation, which would release
        // what the other threads are reading.
        replOperation ro{};
        ro.ro_type = 102;
        ro.ro_mods = cached.ro->ro_mods;
        ro.ro_controls = cached.ro->ro_controls;
        // The steps stop at the first failure, so an agent counts at most once per round.
        if (applyFilterToReplOperation(&ro, &none) != 0 || decodeFilteredPasswords(&ro) != 0 ||
            modsOf(ro.ro_filtered_mods) != clear)
          ++wrong;
        cleanup_filtered_data(&ro);
      });
    // The joins come before the comparison and before the cached record goes out of scope, as the
    // agents read its modifications until they end.
    for (std::thread& t : agents) t.join();
    EXPECT_EQ(modsOf(cached.ro->ro_mods), parsed);
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Passwords, ADebugRunShowsNoPasswordValue) {
  // The file is named before tracing is switched on, so the parse below is traced into it from the
  // start.
  ASSERT_EQ(setDebugFileName((dir_ + "/debug.log").c_str()), 0);
  write_ldap_debug(LDAP_DEBUG_ANY);
  const std::vector<std::string> secrets = {"s3cret-one", "s3cret-two", "s3cret-three", "s3cret-four",
                                            "s3cret-five"};
  // Two spellings of the same attribute: hiding the value must not depend on the case of its name.
  // The modify below adds a third spelling and two other attributes that hold secrets.
  Record add(104, "dn: cn=x,o=test\ncn: x\nuserPassword: " + secrets[0] + "\nUSERPASSWORD: " + secrets[1] + "\n");
  EXPECT_EQ(parseReplOperation(add.ro), 0);
  Record mod(102, modifyData({{"UserPassword", 2, true, {secrets[2]}},
                              {"replicaCredentials", 0, false, {secrets[3]}},
                              {"orv-replicaKeyPwd", 0, false, {secrets[4]}},
                              {"description", 0, false, {"visible-value"}}}));
  EXPECT_EQ(parseReplOperation(mod.ro), 0);
  // Tracing is stopped and the file closed before it is read, so that the whole trace is in it.
  write_ldap_debug(0);
  ldap_debug_file_close();
  const std::string trace = wevtest::readFile(dir_ + "/debug.log");
  // Without this the checks for missing secrets would also pass on an empty trace.
  EXPECT_NE(trace.find("visible-value"), std::string::npos) << trace;  // the run traced
  EXPECT_NE(trace.find("*****"), std::string::npos) << trace;
  for (const std::string& s : secrets) EXPECT_EQ(trace.find(s), std::string::npos) << s << "\n" << trace;
}

// The operational-attribute control's value for a list of modifications.
LDAPControl* opAttribControl(std::vector<Mod> mods) {
  // Both vectors get their full size at once, because the list keeps pointers into them. The
  // modifications are taken by value, which gives writable strings that live until the encoding is
  // done.
  std::vector<LDAPMod> recs(mods.size());
  std::vector<std::vector<char*>> values(mods.size());
  std::vector<LDAPMod*> list;
  for (size_t i = 0; i < mods.size(); ++i) {
    for (auto& v : mods[i].values) values[i].push_back(v.data());
    values[i].push_back(nullptr);
    // Set without the binary bit, so the encoder takes the values from mod_values.
    recs[i].mod_op = mods[i].op;
    recs[i].mod_type = mods[i].type.data();
    recs[i].mod_values = values[i].data();
    list.push_back(&recs[i]);
  }
  list.push_back(nullptr);
  BerElement* ber = nullptr;
  EXPECT_EQ(createBerFromMods(list.data(), &ber), 0);
  berval* bv = nullptr;
  EXPECT_EQ(ber_flatten(ber, &bv), 0);
  ber_free(ber, 1);
  auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  c->ldctl_oid = strdup("1.3.6.1.4.1.32473.1.10.19");
  // The control takes over the flattened bytes, and only the berval around them is freed. The
  // bytes go later with ldap_control_free.
  c->ldctl_value = *bv;
  free(bv);
  return c;
}

// Reads a trimmed control back: the kept attribute types and values.
std::vector<Mod> readControl(LDAPControl* c) {
  std::vector<Mod> out;
  BerElement* ber = ber_init2(&c->ldctl_value);
  ber_len_t len = 0;
  char* last = nullptr;
  // Steps through the elements of the outer list. An empty list ends at once and gives an empty
  // vector, which the trimming test relies on.
  for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT; t = ber_next_element(ber, &len, last)) {
    long op = 0;
    char* type = nullptr;
    berval** vals = nullptr;
    // Each element is a sequence of the operation and an inner sequence with the type and the set
    // of values. The type and the value array are allocated by the call and freed at the end of
    // the round.
    EXPECT_NE(ber_scanf_w(ber, "{i{a[V]}}", &op, &type, &vals), LBER_ERROR);
    // Marked as not binary whatever the bytes are, to compare equal with the lists given to
    // opAttribControl.
    Mod m{type ? type : "", static_cast<int>(op), false, {}};
    for (berval** v = vals; v && *v; ++v) m.values.emplace_back((*v)->bv_val, (*v)->bv_len);
    out.push_back(m);
    free(type);
    if (vals) ber_bvecfree(vals);
  }
  ber_free(ber, 1);
  return out;
}

TEST(OpAttribControl, TrimmingDropsTheBaseTimestampOnly) {
  LDAPControl* c = opAttribControl({{"creatorsName", 0, false, {"cn=admin"}},
                                    {"ReplicationBaseTimestamp", 2, false, {"20261228120000Z"}},
                                    {"modifyTimestamp", 2, false, {"20261228120001Z"}}});
  // The result is a control of its own, which is why both it and the original are freed.
  LDAPControl* t = truncate_control_data(c);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->ldctl_oid, "1.3.6.1.4.1.32473.1.10.19");
  EXPECT_EQ(t->ldctl_iscritical, 0);
  // The value is followed by a zero byte that its length does not count.
  EXPECT_EQ(t->ldctl_value.bv_val[t->ldctl_value.bv_len], 0);
  EXPECT_EQ(readControl(t), (std::vector<Mod>{{"creatorsName", 0, false, {"cn=admin"}},
                                              {"modifyTimestamp", 2, false, {"20261228120001Z"}}}));
  ldap_control_free(t);
  ldap_control_free(c);
  // Only the base time stamp: an empty list.
  c = opAttribControl({{"replicationbasetimestamp", 0, false, {"20261228120000Z"}}});
  t = truncate_control_data(c);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(readControl(t).empty());
  ldap_control_free(t);
  ldap_control_free(c);
  // A delete cannot be trimmed.
  c = opAttribControl({{"creatorsName", 1, false, {"cn=admin"}}});
  // The operation alone causes the refusal: the list holds no base time stamp, yet the call
  // returns null rather than a copy.
  EXPECT_EQ(truncate_control_data(c), nullptr);
  ldap_control_free(c);
  EXPECT_EQ(truncate_control_data(nullptr), nullptr);
}

TEST(ReplOperationRecords, AListIsFreedWithTheFilteredData) {
  replOperation* list = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
    ro->ro_type = i == 1 ? 108 : 102;
    ro->ro_dn = strdup("cn=x");
    // In the first and last record both fields point to one string, in the middle one, a modify
    // DN, to two. Freeing has to tell these apart, or it would release the shared string twice.
    ro->ro_depend_dn = i == 1 ? strdup("cn=y") : ro->ro_dn;
    ro->ro_data = strdup("");
    ro->ro_result_msg = strdup("refused");
    // Two slots: the one modification and the closing null.
    ro->ro_filtered_mods = static_cast<LDAPMod**>(calloc(2, sizeof(LDAPMod*)));
    ro->ro_filtered_mods[0] = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    ro->ro_filtered_mods[0]->mod_values = static_cast<char**>(calloc(1, sizeof(char*)));
    ro->ro_owned_mods = static_cast<unsigned char*>(calloc(1, 1));
    // Marks the modification at the same index as the record's own copy, to be freed with it; 0
    // would mean borrowed.
    ro->ro_owned_mods[0] = 1;
    // A list with only its closing null: the array has to be freed although it holds no control.
    ro->ro_filtered_controls = static_cast<LDAPControl**>(calloc(1, sizeof(LDAPControl*)));
    ro->ro_next = list;
    list = ro;
  }
  freeReplOperationList(list);  // the leak checker sees the rest
  freeReplOperation(nullptr);
}

// ---- Filtering for one consumer ----

// The control text of a list of (OID, value) controls.
std::string controlText(const std::vector<std::pair<std::string, std::string>>& controls) {
  // Filled completely before any address is taken below, since a growing vector moves its
  // elements. The OIDs and values are borrowed from the argument.
  std::vector<LDAPControl> recs;
  for (const auto& [oid, value] : controls)
    recs.push_back({const_cast<char*>(oid.c_str()),
                    {static_cast<ber_len_t>(value.size()), value.empty() ? nullptr : const_cast<char*>(value.data())},
                    0});
  std::vector<LDAPControl*> list;
  for (auto& r : recs) list.push_back(&r);
  list.push_back(nullptr);
  char* text = nullptr;
  int len = 0;
  EXPECT_EQ(control2stringarray(list.data(), &text, &len), 0);
  std::string out(text ? text : "", static_cast<size_t>(len));
  free(text);
  return out;
}

std::vector<std::string> oidsOf(LDAPControl** controls) {
  std::vector<std::string> out;
  for (LDAPControl** c = controls; c && *c; ++c) out.push_back((*c)->ldctl_oid);
  return out;
}

std::string opAttribValue(std::vector<Mod> mods) {
  LDAPControl* c = opAttribControl(std::move(mods));
  // Copied by length, as encoded data may hold zero bytes, and before the control that owns the
  // bytes is freed.
  std::string v(c->ldctl_value.bv_val, c->ldctl_value.bv_len);
  ldap_control_free(c);
  return v;
}

TEST(Filtering, ControlsForTheConsumersLevel) {
  const std::string mdsa = "2.16.840.1.113730.3.4.2", opattr = "1.3.6.1.4.1.32473.1.10.19",
                    updateId = "1.3.6.1.4.1.32473.1.10.29";
  // Three recorded controls; the parse adds ManageDsaIT in front, so an unfiltered record has four
  // to send.
  const std::string text = controlText({{"1.2.3.1", ""},
                                        {opattr, opAttribValue({{"creatorsName", 0, false, {"cn=admin"}},
                                                                {"ReplicationBaseTimestamp", 2, false, {"20261228Z"}}})},
                                        {"1.2.3.3", "v"}});
  const struct {
    const char* name;
    // What the filter leaves out for the consumer. Excluding the attribute orv-entryuuid reduces
    // the controls to ManageDsaIT alone, so that not even the update identification is sent
    // although a server ID is set.
    std::vector<const char*> attributes, controls;
    const char* serverId;
    std::vector<std::string> sent;
  } cases[] = {
      {"every control", {}, {}, nullptr, {mdsa, "1.2.3.1", opattr, "1.2.3.3"}},
      {"one control only", {"orv-entryuuid"}, {}, "SERVER-A", {mdsa}},
      {"an excluded control left out, order kept", {}, {"1.2.3.1"}, nullptr, {mdsa, opattr, "1.2.3.3"}},
      {"update identification after ManageDsaIT", {}, {}, "SERVER-A", {mdsa, updateId, "1.2.3.1", opattr, "1.2.3.3"}},
      {"no conflict resolution: trimmed", {}, {"1.3.6.1.4.1.32473.1.10.27"}, nullptr, {mdsa, "1.2.3.1", opattr, "1.2.3.3"}},
  };
  for (const auto& k : cases) {
    Record r(74, "delete:cn=x\n", text);
    ASSERT_EQ(parseReplOperation(r.ro), 0);
    // A borrowed literal, set only after the parse: a record without a server ID gets no update
    // identification.
    r.ro->ro_server_id = const_cast<char*>(k.serverId);
    ReplFilteredTypes f;
    for (const char* a : k.attributes) f.addAttribute(a);
    for (const char* c : k.controls) f.addControl(c);
    ASSERT_EQ(applyFilterToReplOperation(r.ro, &f), 0) << k.name;
    EXPECT_EQ(oidsOf(r.ro->ro_filtered_controls), k.sent) << k.name;
    for (LDAPControl** c = r.ro->ro_filtered_controls; c && *c; ++c) {
      if ((*c)->ldctl_oid == updateId) {
        // The server ID, a colon, the record's identifier 7 and a closing space.
        EXPECT_EQ(std::string((*c)->ldctl_value.bv_val, (*c)->ldctl_value.bv_len), "SERVER-A:7 ") << k.name;
        EXPECT_EQ((*c)->ldctl_iscritical, 0);
      }
      if ((*c)->ldctl_oid == opattr) {
        std::vector<Mod> kept = readControl(*c);
        // Excluding this OID removes no recorded control; it makes the operational attributes lose
        // their base time stamp, so one of the two is left, and creatorsName stays first either
        // way.
        const bool trimmed = !k.controls.empty() && std::string(k.controls[0]) == "1.3.6.1.4.1.32473.1.10.27";
        EXPECT_EQ(kept.size(), trimmed ? 1u : 2u) << k.name;
        EXPECT_EQ(strcasecmp(kept[0].type.c_str(), "creatorsName"), 0) << k.name;
      }
    }
    // The record's own controls are as parsed.
    EXPECT_EQ(oidsOf(r.ro->ro_controls), (std::vector<std::string>{mdsa, "1.2.3.1", opattr, "1.2.3.3"}));
  }
  // No record to filter is an error here, whereas parseReplOperation accepts null.
  EXPECT_EQ(applyFilterToReplOperation(nullptr, nullptr), 1);
}

TEST(Filtering, AttributesAndObjectClassesOnlyForChangesWithFlags) {
  const std::string data = modifyData({{"objectclass", 0, false, {"top", "orv-Special", "person"}},
                                       {"description", 0, false, {"d"}},
                                       {"orv-secret", 2, true, {"s"}}});
  ReplFilteredTypes f;
  f.addAttribute("orv-secret");
  f.addObjectclass("orv-special");
  const struct {
    // With 0 the attribute and object-class sets are not applied at all, although the filter holds
    // both. With 1 the secret attribute goes and one of the three object classes is taken out.
    uint32_t flags;
    std::vector<Mod> sent;
  } cases[] = {
      {0, {{"objectclass", 0, false, {"top", "orv-Special", "person"}}, {"description", 0, false, {"d"}},
           {"orv-secret", 2, true, {"s"}}}},
      {1, {{"objectclass", 0, false, {"top", "person"}}, {"description", 0, false, {"d"}}}},
  };
  for (const auto& k : cases) {
    Record r(102, data);
    ASSERT_EQ(parseReplOperation(r.ro), 0);
    r.ro->ro_flags = k.flags;
    ASSERT_EQ(applyFilterToReplOperation(r.ro, &f), 0);
    EXPECT_EQ(modsOf(r.ro->ro_filtered_mods), k.sent) << k.flags;
    // The object-class modification is a copy; the others are the record's.
    EXPECT_NE(r.ro->ro_filtered_mods[0], r.ro->ro_mods[0]);
    // True for both flag values: the object-class modification is copied even when nothing is
    // taken out of it.
    EXPECT_EQ(r.ro->ro_owned_mods[0], 1);
    // Neither of the flag cases removes description, so it keeps index 1 in both lists and the
    // pointers can be compared directly.
    EXPECT_EQ(r.ro->ro_filtered_mods[1], r.ro->ro_mods[1]);
    // Filtering again frees the first result (the leak checker sees it).
    ASSERT_EQ(applyFilterToReplOperation(r.ro, &f), 0);
    // The second run starts from the parsed modifications again, so the result is the same and not
    // filtered twice over.
    EXPECT_EQ(modsOf(r.ro->ro_filtered_mods), k.sent);
  }
}

TEST(Filtering, AnObjectClassModificationFilteredEmptyIsNotSent) {
  ReplFilteredTypes f;
  f.addObjectclass("orv-special");
  f.addAttribute("orv-secret");
  {
    Record r(102, modifyData({{"objectclass", 2, true, {"orv-special"}}, {"cn", 0, false, {"x"}}}));
    ASSERT_EQ(parseReplOperation(r.ro), 0);
    r.ro->ro_flags = 1;
    ASSERT_EQ(applyFilterToReplOperation(r.ro, &f), 0);
    EXPECT_EQ(modsOf(r.ro->ro_filtered_mods), (std::vector<Mod>{{"cn", 0, false, {"x"}}}));
    // The ownership marks follow the filtered list. With the object-class modification dropped, cn
    // moves up to index 0, and it is borrowed.
    EXPECT_EQ(r.ro->ro_owned_mods[0], 0);
  }
  // Nothing left: an empty list, nothing to send.
  Record r(102, modifyData({{"objectClass", 1, false, {"ORV-Special"}}, {"orv-secret", 2, true, {"s"}}}));
  ASSERT_EQ(parseReplOperation(r.ro), 0);
  r.ro->ro_flags = 1;
  ASSERT_EQ(applyFilterToReplOperation(r.ro, &f), 0);
  // The list exists but is empty, which differs from a record that was never filtered, where the
  // pointer is null.
  ASSERT_NE(r.ro->ro_filtered_mods, nullptr);
  EXPECT_EQ(r.ro->ro_filtered_mods[0], nullptr);
  // A value-less object-class modification stays as it is.
  Record bare(102, modifyData({{"objectclass", 2, false, {}}}));
  ASSERT_EQ(parseReplOperation(bare.ro), 0);
  bare.ro->ro_flags = 1;
  ASSERT_EQ(applyFilterToReplOperation(bare.ro, &f), 0);
  // A replace without values removes the attribute, so it still has a meaning to send, unlike one
  // whose values were all filtered out.
  EXPECT_EQ(modsOf(bare.ro->ro_filtered_mods), (std::vector<Mod>{{"objectclass", 2, false, {}}}));
}

TEST(Filtering, TheSetsAndTheirTests) {
  ReplFilteredTypes f;
  f.addAttribute("cn");
  // Adding twice has to count once: the single removal below must be enough to take the name out.
  // Removing a name that was never added does nothing.
  f.addAttribute("cn");
  f.removeAttribute("sn");
  EXPECT_TRUE(f.includesAttribute("cn"));
  // The free functions accept a name in any case, and without a filter or a name they answer that
  // nothing is filtered.
  EXPECT_TRUE(is_filtered_attribute("CN", &f));
  EXPECT_FALSE(is_filtered_attribute("cn", nullptr));
  f.removeAttribute("cn");
  EXPECT_FALSE(f.includesAttribute("cn"));
  f.addControl("1.2.3");
  EXPECT_TRUE(f.includesControl("1.2.3"));
  // An OID matches as a whole; one that merely starts with an excluded OID is not excluded.
  EXPECT_FALSE(f.includesControl("1.2.3.4"));
  f.addObjectclass("person");
  EXPECT_TRUE(is_filtered_objectclass("Person", &f));
  EXPECT_FALSE(is_filtered_objectclass(nullptr, &f));
}

}  // namespace
