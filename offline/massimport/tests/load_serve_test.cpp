// The load files of the reference LDIF loaded with PostgreSQL's own load
// utility (COPY through psql) into the store's tables, then orvslapd on that
// database: it returns every entry and value, binds the loaded people with
// their passwords, and grants and refuses access as the loaded ACL and
// owner rows say. Before the server starts, a second parse finds the
// loaded entries in the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "offline/massimport/tests/loader_env.h"
#include "offline/massimport/tests/reference_ldif.h"
#include "platform/host/include/ldcf_api.h"
#include "tests/support/slapd_fixture.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"

namespace {

using namespace slapdtest;

class LoadServe : public SlapdFixture {
 protected:
  LoadServe() : db_("miserve", true), kit_(db_.instanceDir()) { ownerDirs.push_back(db_.instanceDir()); }

  void SetUp() override {
    SlapdFixture::SetUp();
    // As the store's server test: the owner reaches the cluster over TCP.
    const auto& c = db_.cluster();
    std::ofstream(db_.instanceDir() + "/home/qxhome/run/instance.state")
        << "port=" << c.port << "\nsocket=127.0.0.1\npid=" << c.pid << "\n";
    const std::string adm = db_.shareAdminPassword();
    ASSERT_FALSE(adm.empty());
    std::ofstream(db_.instanceDir() + "/home/qxhome/cfg/adm.pgpass") << "*:*:*:qx7adm:" << adm << "\n";
    wevtest::StoreSession s(db_);
    ASSERT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
    keyStash_ = home + "/etc/orvslapddir.ksf";
    ASSERT_EQ(restoreKeyStashFile(keyStash_.c_str(), "slapd-store-seed", "STORESALT123"), 0);
    char* encoded = nullptr;
    ASSERT_EQ(_slapd_utils_encode_buffer(db_.password().c_str(), &encoded), 0);
    password_ = encoded;
    _slapd_utils_encode_buffer_free(&encoded);
  }
  void TearDown() override {
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
    SlapdFixture::TearDown();
  }

  std::string schema() const {
    std::string s = db_.user().substr(0, 8);
    for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return s;
  }

  // COPY of one load file into a table; the delimiter is the quote
  // character, an empty unquoted field NULL.
  bool copy(const std::string& table, const std::string& file, std::string* out) {
    return db_.psql("\\copy " + table + " FROM '" + file + "' WITH (FORMAT csv, QUOTE '|')", out);
  }

  // Loads every file of the import directory into its table. The time
  // columns take the loader's timestamp text through a text column first
  // (the load utility's timestamp form is not PostgreSQL's).
  void load(const mitest::Run& r) {
    const std::string s = schema();
    const char* ts = "'YYYY-MM-DD-HH24.MI.SS.US'";
    std::string out;
    for (const auto& [name, text] : r.files) {
      SCOPED_TRACE(name);
      const std::string file = r.dir + name;
      chmod(file.c_str(), 0644);
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".blob") == 0) continue;
      static const std::map<std::string, std::string> system = {
          {"ldap_desc", "LDAP_DESC"},   {"aclsrc", "SRC"},       {"aclperm", "ACLPERM"},
          {"aclprop", "ACLPROP"},       {"aclinherit", "ACLINHERIT"}, {"entryowner", "ENTRYOWNER"},
          {"ownerprop", "OWNERPROP"},   {"ldap_grp_desc", "LDAP_GRP_DESC"}};
      if (name == "ldap_entry") {
        ASSERT_TRUE(db_.psql("CREATE TABLE mi_entry (eid int, peid int, dn_trunc text, dn text, creator text, "
                             "modifier text, mts text, cts text, entrydata text, entryblob text, entrysize int)",
                             &out))
            << out;
        ASSERT_TRUE(copy("mi_entry", file, &out)) << out;
        ASSERT_TRUE(db_.psql("INSERT INTO " + s + ".LDAP_ENTRY (EID, PEID, DN_TRUNC, DN, CREATOR, MODIFIER, "
                             "MODIFY_TIMESTAMP, CREATE_TIMESTAMP, ENTRYDATA, ENTRYSIZE) SELECT eid, peid, dn_trunc, "
                             "dn, creator, modifier, to_timestamp(mts, " + std::string(ts) + "), to_timestamp(cts, " +
                                 ts + "), entrydata, entrysize FROM mi_entry",
                             &out))
            << out;
        // The large objects: the file's text without its line end.
        auto blobs = db_.rows("SELECT eid, entryblob FROM mi_entry WHERE entryblob IS NOT NULL");
        for (const auto& row : blobs) {
          std::string content = wevtest::readFile(r.dir + row[1]);
          ASSERT_FALSE(content.empty());
          content.pop_back();
          const std::string sqlFile = r.dir + "blob.sql";
          std::ofstream(sqlFile) << "UPDATE " << s << ".LDAP_ENTRY SET ENTRYBLOB = convert_to($mi$" << content
                                 << "$mi$, 'UTF8') WHERE EID = " << row[0] << ";\n";
          chmod(sqlFile.c_str(), 0644);
          ASSERT_TRUE(db_.psql("\\i " + sqlFile, &out)) << out;
        }
        continue;
      }
      auto sys = system.find(name);
      if (sys != system.end()) {
        ASSERT_TRUE(copy(s + "." + sys->second, file, &out)) << out;
        continue;
      }
      asyntaxinfo* info = ldcf_api_attr_get_info(name.c_str(), 0);
      ASSERT_NE(info, nullptr);
      // The store's tables are ordinary identifiers, which the database
      // keeps in lower case.
      std::string table = info->asi_table_name;
      for (char& ch : table) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (info->asi_syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
        const std::string col = info->asi_value_column->col_name;
        ASSERT_TRUE(db_.psql("CREATE TABLE mi_time (eid int, v text)", &out)) << out;
        ASSERT_TRUE(copy("mi_time", file, &out)) << out;
        ASSERT_TRUE(db_.psql("INSERT INTO " + table + " (EID, " + col + ") SELECT eid, to_timestamp(v, " + ts +
                                 ") FROM mi_time; DROP TABLE mi_time",
                             &out))
            << out;
        continue;
      }
      ASSERT_TRUE(copy(table, file, &out)) << out;
    }
    db_.psql("DROP TABLE mi_entry");
  }

  // Parses the input, which must give that many entries, and loads its
  // files; the loader's store connection is closed for the server.
  void parseAndLoad(const std::string& ldif, int entries) {
    mitest::storeSetup().db = &db_;
    mitest::storeSetup().keyStash = keyStash_;
    mitest::Run r = mitest::parse(ldif, mitest::Options());
    ASSERT_EQ(r.rc, 0) << r.stderrText;
    ASSERT_EQ(r.nsuccess, entries) << r.stderrText;
    chmod(r.dir.c_str(), 0755);
    chmod(r.dir.substr(0, r.dir.size() - strlen("ldapimport/")).c_str(), 0755);
    load(r);
    if (HasFatalFailure()) return;
    mitest::Store::get().close();
  }

  // orvslapd on the loaded database; fn gets its URL and a search
  // (bind options, base, scope, attributes -> LDIF text).
  using Search = std::function<std::string(const std::string&, const std::string&, const std::string&,
                                           const std::string&)>;
  void serve(const std::function<void(const std::string&, const Search&)>& fn) {
    const int port = wevtest::freeLoopbackPort();
    Variation v;
    v.replace = {{kRdbmDn,
                  {{"orv-slapdPlugin", {"database libsqlstore.so rdbm_backend_init"}},
                   {"orv-slapdDbName", {db_.dbname()}}}}};
    v.add = {{kRdbmDn,
              {{"orv-slapdDbAlias", {db_.alias()}},
               {"orv-slapdDbUserID", {db_.user()}},
               {"orv-slapdDbUserPW", {password_}},
               {"orv-slapdDbConnections", {"5"}}}},
             {"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}};
    writeConfig(v);
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
      const std::string url = " -H ldap://127.0.0.1:" + std::to_string(port);
      auto search = [&](const std::string& bind, const std::string& base, const std::string& scope,
                        const std::string& attrs) {
        std::string out;
        wevtest::runCommand("ldapsearch -x -LLL -o ldif-wrap=no" + url + bind + " -b '" + base + "' -s " + scope +
                                " '(objectclass=*)' " + attrs + " 2>&1",
                            &out);
        return out;
      };
      fn(url, search);
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
    });
  }

  wevtest::StoreDatabase db_;
  wevtest::CryptoKitHome kit_;
  std::string password_, keyStash_;
};

TEST_F(LoadServe, LoadedFilesAreServedWithTheirAccessRules) {
  mitest::storeSetup().db = &db_;
  mitest::storeSetup().keyStash = keyStash_;
  mitest::Options o;
  o.timestamps = mitest::referenceStamps();
  mitest::Run r = mitest::parse(mitest::referenceLdif(), o);
  ASSERT_EQ(r.rc, 0) << r.stderrText;
  ASSERT_EQ(r.nsuccess, mitest::kReferenceEntries) << r.stderrText;
  chmod(r.dir.c_str(), 0755);
  chmod(r.dir.substr(0, r.dir.size() - strlen("ldapimport/")).c_str(), 0755);
  load(r);
  ASSERT_FALSE(HasFatalFailure());

  // A second input: an entry already loaded is found in the database
  // without schema checking (its parent is there), a new one gets its
  // parent's identifier from the database.
  mitest::Options again;
  again.maxErrors = 5;
  mitest::Run second = mitest::parse(
      "dn: cn=bob,ou=people,o=example\nobjectclass: person\ncn: bob\nsn: b\n\n"
      "dn: cn=carol,ou=people,o=example\nobjectclass: person\ncn: carol\nsn: c\n\n",
      again);
  EXPECT_EQ(second.nerror, 1) << second.stderrText;
  EXPECT_EQ(second.nsuccess, 1) << second.stderrText;
  EXPECT_NE(second.stderrText.find("QMZBLK058E"), std::string::npos) << second.stderrText;
  auto people = db_.rows("SELECT eid FROM " + schema() + ".LDAP_ENTRY WHERE DN = 'OU=PEOPLE,O=EXAMPLE'");
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(second.files["ldap_entry"].find("CN=BOB"), std::string::npos);
  EXPECT_EQ(second.files["ldap_entry"].substr(second.files["ldap_entry"].find(',') + 1, people[0][0].size()),
            people[0][0]);
  mitest::Store::get().close();

  serve([&](const std::string& url, const Search& search) {
    const std::string admin = " -D cn=root -w secret";
    // Every entry and value, as the administrator.
    std::string all = search(admin, "o=example", "sub", "'*'");
    for (const char* dn : {"dn: o=example", "dn: ou=people,o=example", "dn: ou=units,o=example",
                           "dn: cn=alice,ou=people,o=example", "dn: cn=bob,ou=people,o=example",
                           "dn: ou=big1,ou=units,o=example", "dn: ou=big2,ou=units,o=example"})
      EXPECT_NE(all.find(std::string(dn) + "\n"), std::string::npos) << dn << "\n" << all.substr(0, 4000);
    for (const char* value : {"description: a|b\n", "description: x|y\n", "cn;lang-de: Alicia\n",
                              "jpegPhoto:: AAEC/w==\n", "uidNumber: 1001\n", "changeTime: 20240229120000.5Z\n"})
      EXPECT_NE(all.find(value), std::string::npos) << value;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n') > 100, true);
    // The large entry from its large object, whole.
    std::string big = search(admin, "ou=big2,ou=units,o=example", "base", "description");
    EXPECT_GT(big.size(), 23000u) << big.substr(0, 300);
    // Searches reach the value tables.
    std::string byValue;
    wevtest::runCommand("ldapsearch -x -LLL" + url + admin + " -b o=example '(description=A|B)' dn 2>&1", &byValue);
    EXPECT_NE(byValue.find("dn: ou=people,o=example"), std::string::npos) << byValue;
    std::string byLong;
    wevtest::runCommand("ldapsearch -x -LLL -o ldif-wrap=no" + url + admin + " -b o=example '(cn=" +
                            mitest::longDnValue() + ")' dn 2>&1",
                        &byLong);
    EXPECT_NE(byLong.find("dn:: "), std::string::npos) << byLong;

    // The loaded people bind with their passwords.
    std::string who;
    EXPECT_EQ(wevtest::runCommand("ldapwhoami -x" + url + " -D cn=alice,ou=people,o=example -w secret1 2>&1", &who),
              0)
        << who;
    EXPECT_NE(wevtest::runCommand("ldapwhoami -x" + url + " -D cn=alice,ou=people,o=example -w wrong 2>&1", &who),
              0);

    // Access as the rows say: anybody reads the suffix and ou=people;
    // ou=units grants bob alone (who also owns it), without propagation,
    // so that its children follow the suffix's ACL again.
    const std::string bob = " -D cn=bob,ou=people,o=example -w secret2";
    EXPECT_NE(search("", "o=example", "base", "o").find("o: example"), std::string::npos);
    EXPECT_NE(search("", "ou=people,o=example", "base", "ou").find("ou: people"), std::string::npos);
    EXPECT_EQ(search("", "ou=units,o=example", "base", "ou").find("ou: units"), std::string::npos);
    EXPECT_NE(search(bob, "ou=units,o=example", "base", "ou").find("ou: units"), std::string::npos);
    EXPECT_NE(search("", "ou=big2,ou=units,o=example", "base", "ou").find("ou: big2"), std::string::npos);
    // Alice writes ou=people (her grant there), bob may not.
    const std::string mod = "dn: ou=people,o=example\nchangetype: modify\nreplace: description\ndescription: new\n";
    std::ofstream(dir + "/mod.ldif") << mod;
    std::string m;
    EXPECT_NE(wevtest::runCommand("ldapmodify -x" + url + bob + " -f " + dir + "/mod.ldif 2>&1", &m), 0) << m;
    EXPECT_EQ(wevtest::runCommand("ldapmodify -x" + url + " -D cn=alice,ou=people,o=example -w secret1 -f " + dir +
                                      "/mod.ldif 2>&1",
                                  &m),
              0)
        << m;
  });
}

// A group of many members, one holding the delimiter and one non-ASCII
// (its LDIF line in base 64), loaded from the member files: the server
// returns every member, finds the group by a member, and a member gets what
// an ACL grants the group.
TEST_F(LoadServe, LoadedGroupMembersAreServed) {
  const int kMembers = 3000;
  std::string ldif =
      "dn: o=example\nobjectclass: organization\no: example\n"
      "aclentry: group:CN=ANYBODY:normal:rsc\n\n"
      "dn: ou=people,o=example\nobjectclass: organizationalUnit\nou: people\n\n"
      "dn: cn=alice,ou=people,o=example\nobjectclass: person\ncn: alice\nsn: a\nuserpassword: secret1\n\n"
      "dn: ou=closed,o=example\nobjectclass: organizationalUnit\nou: closed\n"
      "aclentry: group:CN=STAFF,O=EXAMPLE:normal:rsc\n\n"
      "dn: cn=staff,o=example\nobjectclass: groupOfNames\ncn: staff\n";
  for (int i = 0; i < kMembers; ++i) ldif += "member: cn=m" + std::to_string(i) + ",ou=people,o=example\n";
  ldif += "member: cn=alice,ou=people,o=example\nmember: cn=x|y,ou=people,o=example\n"
          "member: cn=J\xc3\xbcrgen,ou=people,o=example\n\n";
  parseAndLoad(ldif, 5);
  ASSERT_FALSE(HasFatalFailure());
  serve([&](const std::string& url, const Search& search) {
    const std::string admin = " -D cn=root -w secret";
    std::string group = search(admin, "cn=staff,o=example", "base", "member");
    EXPECT_EQ(static_cast<int>(std::count(group.begin(), group.end(), '\n')), kMembers + 3 + 2) << group.substr(0, 500);
    for (const char* m : {"cn=m0,ou=people,o=example", "cn=m2999,ou=people,o=example", "cn=alice,ou=people,o=example",
                          "cn=x|y,ou=people,o=example"}) {
      const std::string norm = [&] {
        std::string u = m;
        for (char& ch : u) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        return u;
      }();
      EXPECT_TRUE(group.find(std::string("member: ") + m + "\n") != std::string::npos ||
                  group.find("member: " + norm + "\n") != std::string::npos)
          << m << "\n" << group.substr(0, 300);
    }
    std::string found;
    wevtest::runCommand("ldapsearch -x -LLL" + url + admin + " -b o=example '(member=cn=m1234,ou=people,o=example)' dn 2>&1",
                        &found);
    EXPECT_NE(found.find("dn: cn=staff,o=example"), std::string::npos) << found;
    const std::string alice = " -D cn=alice,ou=people,o=example -w secret1";
    EXPECT_NE(search(alice, "ou=closed,o=example", "base", "ou").find("ou: closed"), std::string::npos);
    EXPECT_EQ(search("", "ou=closed,o=example", "base", "ou").find("ou: closed"), std::string::npos);
  });
}

// Nested groups: the descendant table a load writes equals the one the
// server itself keeps for the same groups added over LDAP (as ancestor and
// descendant DNs with the path count), and a member of a group deep below
// gets what an ACL grants the top group.
TEST_F(LoadServe, LoadedNestedGroupsMatchTheServersOwnAncestry) {
  const int kGroups = 1000;
  // Group i names 2i+1 and 2i+2, and every fifth one also i+3 (diamonds).
  auto group = [&](const std::string& unit, int i) {
    std::string out = "dn: cn=g" + std::to_string(i) + ",ou=" + unit + ",o=example\nobjectclass: container\n"
                      "objectclass: orv-nestedGroup\ncn: g" + std::to_string(i) + "\n";
    for (int c : {2 * i + 1, 2 * i + 2, i % 5 == 0 ? i + 3 : -1})
      if (c > 0 && c < kGroups) out += "orv-memberGroup: cn=g" + std::to_string(c) + ",ou=" + unit + ",o=example\n";
    if (i == kGroups - 1) out += "objectclass: groupOfNames\nmember: cn=alice,ou=people,o=example\n";
    return out + "\n";
  };
  std::string ldif =
      "dn: o=example\nobjectclass: organization\no: example\naclentry: group:CN=ANYBODY:normal:rsc\n\n"
      "dn: ou=people,o=example\nobjectclass: organizationalUnit\nou: people\n\n"
      "dn: cn=alice,ou=people,o=example\nobjectclass: person\ncn: alice\nsn: a\nuserpassword: secret1\n\n"
      "dn: ou=closed,o=example\nobjectclass: organizationalUnit\nou: closed\n"
      "aclentry: group:CN=G0,OU=BULK,O=EXAMPLE:normal:rsc\n\n"
      "dn: ou=bulk,o=example\nobjectclass: organizationalUnit\nou: bulk\n\n"
      "dn: ou=wire,o=example\nobjectclass: organizationalUnit\nou: wire\n\n";
  // Parents before children in one half, children first in the other.
  for (int i = 0; i < kGroups / 2; ++i) ldif += group("bulk", i);
  for (int i = kGroups - 1; i >= kGroups / 2; --i) ldif += group("bulk", i);
  parseAndLoad(ldif, kGroups + 6);
  ASSERT_FALSE(HasFatalFailure());
  serve([&](const std::string& url, const Search& search) {
    std::string wire;
    for (int i = kGroups - 1; i >= 0; --i) wire += group("wire", i);
    std::ofstream(dir + "/wire.ldif") << wire;
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapadd -x" + url + " -D cn=root -w secret -f " + dir + "/wire.ldif 2>&1", &out), 0)
        << out.substr(0, 2000);
    const std::string alice = " -D cn=alice,ou=people,o=example -w secret1";
    EXPECT_NE(search(alice, "ou=closed,o=example", "base", "ou").find("ou: closed"), std::string::npos);
    EXPECT_EQ(search("", "ou=closed,o=example", "base", "ou").find("ou: closed"), std::string::npos);
  });
  // The pairs of each subtree, by DN below their unit.
  auto pairsOf = [&](const std::string& unit) {
    const std::string t = schema() + ".LDAP_GRP_DESC", e = schema() + ".LDAP_ENTRY";
    auto rows = db_.rows("SELECT a.DN, d.DN, g.USAGE FROM " + t + " g JOIN " + e + " a ON a.EID = g.AEID JOIN " + e +
                         " d ON d.EID = g.DEID WHERE a.DN LIKE '%,OU=" + unit + ",O=EXAMPLE'");
    std::set<std::string> out;
    for (const auto& row : rows) out.insert(row[0].substr(0, row[0].find(',')) + " " +
                                            row[1].substr(0, row[1].find(',')) + " " + row[2]);
    return out;
  };
  const std::set<std::string> bulk = pairsOf("BULK"), wire = pairsOf("WIRE");
  EXPECT_GT(bulk.size(), static_cast<size_t>(kGroups));
  EXPECT_NE(bulk.count("CN=G0 CN=G3 2"), 0u);
  EXPECT_TRUE(bulk == wire) << bulk.size() << " pairs loaded, " << wire.size() << " added over LDAP";
}

}  // namespace
