// accessors_test.cpp - every accessor of the class on configuration files
// written through the cfg_ interface with key data: each write is in the
// file when the call returns (a second object and a raw handle read it),
// reads give what was written, numbers go out as decimal text and come
// back by atoi; the generic operations' codes, the legacy entries of older
// releases, and the edge cases of ports, security words, address lists,
// log kinds, version and the password-policy switch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/confadmin/tests/confadmin_env.h"

namespace {

using namespace catest;
using WEVConfigAdmin::CfgAdmin;

using Strings = std::vector<std::string>;

// Runs the accessors against real configuration files, one fresh file or more per test. The usual
// path is to build a ConfigFile from sampleEntries, open a CfgAdmin on it with adminOn, act
// through the class, and then check the outcome through the file handle, so that a setter and a
// getter sharing the same mistake can't confirm each other. Exact result codes are pinned because
// callers tell failures apart by them.
class Accessors : public ::testing::Test {
 protected:
  // The same key data goes to the file handle and to the CfgAdmin objects, since a password
  // encoded by one must be readable by the other. CfgAdmin does not own it; as a fixture member it
  // outlives the objects local to a test body.
  KeyData kd;
};

// ---- the string settings: set, read back, remove ----

struct StringRow {
  const char* name;
  // std::function lets one row type hold both member pointers and lambdas. Either way the CfgAdmin
  // object is the first argument of the call.
  std::function<int(CfgAdmin&, const char*)> set;
  std::function<int(CfgAdmin&, char**)> get;
  std::function<int(CfgAdmin&)> remove;  // empty: the setting has no remover
  // Where the raw file handle looks for the value. The DN and the attribute are spelled out here
  // and not taken from the class, so a setter that writes to the wrong entry is noticed.
  const char* dn;
  const char* attr;
  // An owned string, because the log rows build their value at run time.
  std::string value;
  // Switches on the extra checks for the encoded form and for clear text in the file.
  bool password;
};

// Builds the table that drives the round-trip test. A new string setting needs only a row here; an
// empty remover skips the removal checks for it.
std::vector<StringRow> stringRows() {
  using A = CfgAdmin;
  const char* cfg = "cn=Configuration";
  // The casts pick the one-argument getter where a second overload takes a version; without them
  // the name is ambiguous and std::function can't be built from it. The change-log getters other
  // than the database name have no such overload and need no cast.
  std::vector<StringRow> rows = {
      {"AdminDN", &A::cfg_SetAdminDN, &A::cfg_GetAdminDN, {}, cfg, "orv-slapdAdminDN", "cn=Manager, o=Example", false},
      {"AdminPW", &A::cfg_SetAdminPW, &A::cfg_GetAdminPW, {}, cfg, "orv-slapdAdminPW", kAdminSecret, true},
      {"DbName", &A::cfg_SetDbName, static_cast<int (A::*)(char**)>(&A::cfg_GetDbName), &A::cfg_RemoveDbName, kRdbm,
       "orv-slapdDbName", "ldapdb2", false},
      {"DbAlias", &A::cfg_SetDbAlias, static_cast<int (A::*)(char**)>(&A::cfg_GetDbAlias), &A::cfg_RemoveDbAlias,
       kRdbm, "orv-slapdDbAlias", "ldapdb2a", false},
      {"DbUserId", &A::cfg_SetDbUserId, static_cast<int (A::*)(char**)>(&A::cfg_GetDbUserId), &A::cfg_RemoveDbUserId,
       kRdbm, "orv-slapdDbUserID", "dbuser", false},
      {"DbUserPW", &A::cfg_SetDbUserPW, static_cast<int (A::*)(char**)>(&A::cfg_GetDbUserPW), &A::cfg_RemoveDbUserPW,
       kRdbm, "orv-slapdDbUserPW", kDbSecret, true},
      {"DbInstance", &A::cfg_SetDbInstance, static_cast<int (A::*)(char**)>(&A::cfg_GetDbInstance),
       &A::cfg_RemoveDbInstance, kRdbm, "orv-slapdDbInstance", "qx7inst", false},
      {"DbLocation", &A::cfg_SetDbLocation, static_cast<int (A::*)(char**)>(&A::cfg_GetDbLocation),
       &A::cfg_RemoveDbLocation, kRdbm, "orv-slapdDbLocation", "/home/qx7inst", false},
      {"ChangeLogDbName", &A::cfg_SetChangeLogDbName, static_cast<int (A::*)(char**)>(&A::cfg_GetChangeLogDbName),
       &A::cfg_RemoveChangeLogDbName, kClog, "orv-slapdDbName", "ldapclog", false},
      {"ChangeLogDbAlias", &A::cfg_SetChangeLogDbAlias, &A::cfg_GetChangeLogDbAlias, &A::cfg_RemoveChangeLogDbAlias,
       kClog, "orv-slapdDbAlias", "clogal", false},
      {"ChangeLogDbUserId", &A::cfg_SetChangeLogDbUserId, &A::cfg_GetChangeLogDbUserId,
       &A::cfg_RemoveChangeLogDbUserId, kClog, "orv-slapdDbUserID", "cluser", false},
      {"ChangeLogDbUserPW", &A::cfg_SetChangeLogDbUserPW, &A::cfg_GetChangeLogDbUserPW,
       &A::cfg_RemoveChangeLogDbUserPW, kClog, "orv-slapdDbUserPW", kClogSecret, true},
      {"ChangeLogDbInstance", &A::cfg_SetChangeLogDbInstance, &A::cfg_GetChangeLogDbInstance,
       &A::cfg_RemoveChangeLogDbInstance, kClog, "orv-slapdDbInstance", "qx7clog", false},
      {"SchemaCheck", &A::cfg_SetSchemaCheck, &A::cfg_GetSchemaCheck, {}, kSchemas, "orv-slapdSchemaCheck", "V3",
       false},
      {"CryptoSync", &A::cfg_SetSlapdCryptoSync, &A::cfg_GetSlapdCryptoSync, {}, cfg, "orv-slapdCryptoSync",
       "c3luYy12YWx1ZQ==", false},
      {"PwEncryption", &A::cfg_SetSlapdPwEncryption, &A::cfg_GetSlapdPwEncryption, {}, cfg, "orv-slapdPwEncryption",
       "sha", false},
  };
  // Indexed by log kind, so the order must match the table behind cfg_GetLogFile. The spelling
  // differs from that table on purpose of comparison: mixed case and blanks after the commas must
  // still name the same entry.
  const char* logDns[] = {"cn=ORVSLAPD, cn=Log Management, cn=Configuration",
                          "cn=Audit, cn=Log Management, cn=Configuration",
                          "cn=QX7CLI, cn=Log Management, cn=Configuration",
                          "cn=MassImport, cn=Log Management, cn=Configuration",
                          "cn=Admin, cn=Log Management, cn=Configuration",
                          "cn=Admin Audit, cn=Log Management, cn=Configuration",
                          "cn=Configuration",
                          "cn=Tools, cn=Log Management, cn=Configuration",
                          "cn=Replication, cn=Log Management, cn=Configuration"};
  static const char* names[] = {"Log0", "Log1", "Log2", "Log3", "Log4", "Log5", "Log6", "Log7", "Log8"};
  // The class takes the path first and the kind second, so each lambda binds the kind and leaves
  // the value open. The kind is captured by value because the rows outlive the loop. Kind 4, for
  // example, writes "/var/wevldap/kind4.log" to the Admin entry.
  for (int kind = 0; kind <= 8; ++kind)
    rows.push_back({names[kind], [kind](A& a, const char* v) { return a.cfg_SetLogFile(v, kind); },
                    [kind](A& a, char** v) { return a.cfg_GetLogFile(v, kind); }, {}, logDns[kind],
                    kind == 6 ? "orv-slapdTraceMessageLog" : "orv-slapdLog",
                    "/var/wevldap/kind" + std::to_string(kind) + ".log", false});
  return rows;
}

// A change-log entry to write the change-log values into.
void addChangeLogEntry(const ConfigFile& f) {
  // A failed ASSERT leaves only this helper; the calling test runs on and its change-log rows then
  // fail as well.
  ASSERT_EQ(f.add(kClog, {{"objectclass", {"top", "orv-slapdRdbmBackend"}}, {"cn", {"Change Log"}}}), 0);
}

// All rows share one file and one writer, so a setting without a remover stays in place while the
// later rows run. Each row is written, read back by two independent routes, and removed again
// where the class offers it.
TEST_F(Accessors, EveryStringSettingRoundTripsThroughTheFile) {
  ConfigFile f(sampleEntries(), kd.get());
  addChangeLogEntry(f);
  auto writer = adminOn(f, kd.get());
  ASSERT_EQ(writer->getBindStatus(), 0);
  for (const StringRow& row : stringRows()) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.set(*writer, row.value.c_str()), 0);
    // In the file at once: a second object and a raw handle read it.
    auto reader = adminOn(f, kd.get());
    Out got;
    EXPECT_EQ(row.get(*reader, &got), 0);
    EXPECT_EQ(got.str(), row.value);
    // The whole list is compared, which also proves that the setter replaced an earlier value and
    // did not add a second one.
    EXPECT_EQ(f.values(row.dn, row.attr), Strings{row.value});
    if (row.password) {
      // The third argument asks for the value as it is stored instead of decoded. The prefix test
      // below shows that it was encoded, and the search through the whole file shows that the
      // clear text did not end up anywhere else.
      const Strings stored = f.values(row.dn, row.attr, true);
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].rfind("{AES256}", 0), 0u) << stored[0];
      EXPECT_EQ(f.text().find(row.value), std::string::npos) << "a password in clear in the file";
    }
    if (row.remove) {
      EXPECT_EQ(row.remove(*writer), 0);
      EXPECT_EQ(f.values(row.dn, row.attr), Strings{});
      Out after;
      // This reader was opened before the removal, so the 16 also shows that a getter reads the
      // file anew and does not answer from an earlier state. The output is set to null, not left
      // alone.
      EXPECT_EQ(row.get(*reader, &after), 16);
      EXPECT_EQ(after.p, nullptr);
      EXPECT_EQ(row.remove(*writer), 16);  // already gone
    }
  }
}

// The combined calls work in two steps, DN first and password second, and do not undo the first
// step when the second fails. The cases below pin that partial result on both the writing and the
// reading side.
TEST_F(Accessors, AdministratorDnAndPasswordTogether) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  ASSERT_EQ(a->cfg_SetAdminDNPW("cn=Boss", kAdminSecret), 0);
  Out dn, pw;
  EXPECT_EQ(a->cfg_GetAdminDNPW(&dn, &pw), 0);
  EXPECT_EQ(dn.str(), "cn=Boss");
  EXPECT_EQ(pw.str(), kAdminSecret);
  // A null password: the DN is written, the password call refuses.
  EXPECT_EQ(a->cfg_SetAdminDNPW("cn=Other", nullptr), 89);
  EXPECT_EQ(f.values("cn=Configuration", "orv-slapdAdminDN"), Strings{"cn=Other"});
  // The old password is still there, now beside the new DN: a caller that gets 89 must expect the
  // pair to be mixed.
  EXPECT_EQ(f.values("cn=Configuration", "orv-slapdAdminPW"), Strings{kAdminSecret});
  // Without a password the DN output is filled and the code is 16.
  ASSERT_EQ(f.replace("cn=Configuration", "orv-slapdAdminPW", {}), 0);
  // The getter's counterpart: after a 16 the DN output already holds a string, so the caller has
  // to free it although the call failed.
  Out dn2, pw2;
  EXPECT_EQ(a->cfg_GetAdminDNPW(&dn2, &pw2), 16);
  EXPECT_EQ(dn2.str(), "cn=Other");
  EXPECT_EQ(pw2.p, nullptr);
}

// ---- numbers ----

TEST_F(Accessors, PortsGoOutAsDecimalTextAndComeBackByAtoi) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // One port setting as plain member pointers; the four pairs share the same signatures, so no
  // wrapper is needed.
  struct Port {
    const char* name;
    int (CfgAdmin::*set)(int);
    int (CfgAdmin::*get)(int*);
    const char* dn;
    const char* attr;
    int value;
  };
  // The daemon rows use the same attribute names as the server rows but under cn=Admin. The four
  // different numbers make a write to the wrong entry visible.
  const Port ports[] = {
      {"slapd", &CfgAdmin::cfg_SetSlapdPort, &CfgAdmin::cfg_GetSlapdPort, "cn=Configuration", "orv-slapdPort", 8080},
      {"secure", &CfgAdmin::cfg_SetSlapdSecurePort, &CfgAdmin::cfg_GetSlapdSecurePort, "cn=SSL, cn=Configuration",
       "orv-slapdSecurePort", 8443},
      {"daemon", &CfgAdmin::cfg_SetDaemonPort, &CfgAdmin::cfg_GetDaemonPort, "cn=Admin, cn=Configuration",
       "orv-slapdPort", 13538},
      {"daemon secure", &CfgAdmin::cfg_SetDaemonSecurePort, &CfgAdmin::cfg_GetDaemonSecurePort,
       "cn=Admin, cn=Configuration", "orv-slapdSecurePort", 13539},
  };
  for (const Port& p : ports) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(((*a).*p.set)(p.value), 0);
    EXPECT_EQ(f.values(p.dn, p.attr), Strings{std::to_string(p.value)});
    auto reader = adminOn(f, kd.get());
    // Starts at a number that is no port, so a getter that reports success without writing its
    // output is caught.
    int got = -5;
    EXPECT_EQ(((*reader).*p.get)(&got), 0);
    EXPECT_EQ(got, p.value);
    // The port getters answer a null output with 20, whereas the policy getters answer it with 89.
    EXPECT_EQ(((*reader).*p.get)(nullptr), 20);
  }
  // The daemon's ports are attributes of their own entry.
  EXPECT_EQ(f.values("cn=Configuration", "orv-slapdPort"), Strings{"8080"});
  // Checked after the loop because the daemon rows ran last: had they written to the server's
  // entries, 8080 and 8443 would have been overwritten by 13538 and 13539.
  EXPECT_EQ(f.values("cn=SSL, cn=Configuration", "orv-slapdSecurePort"), Strings{"8443"});

  // The configuration model keeps ports within 1..65535: 0 and -1 go out
  // as "0" and "-1", are refused there and change nothing.
  for (int bad : {0, -1, 65536}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(a->cfg_SetSlapdPort(bad), 21);
    EXPECT_EQ(f.values("cn=Configuration", "orv-slapdPort"), Strings{"8080"});
  }
  // A stored leading zero reads as its number.
  ASSERT_EQ(f.replace("cn=Configuration", "orv-slapdPort", {"08080"}), 0);
  // atoi works in base ten, so the leading zero does not make the text octal: "08080" gives 8080.
  int port = 0;
  EXPECT_EQ(a->cfg_GetSlapdPort(&port), 0);
  EXPECT_EQ(port, 8080);
  // Missing attribute or entry: the lower layer's code, the output as it was.
  ASSERT_EQ(f.replace("cn=SSL, cn=Configuration", "orv-slapdSecurePort", {}), 0);
  // 77 stands for a value the caller had set before. It must survive the failed read, because the
  // port is assigned only after the lookup succeeds.
  port = 77;
  EXPECT_EQ(a->cfg_GetSlapdSecurePort(&port), 16);
  EXPECT_EQ(port, 77);
}

TEST_F(Accessors, PolicyNumbersAreReadByAtoi) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  const char* policy = "cn=PwdPolicy Admin, cn=Configuration";
  // Each getter reads its own attribute.
  struct Getter {
    int (CfgAdmin::*get)(int*);
    const char* attr;
    int sample;
  };
  // The five sample numbers are all different, so a getter that reads another getter's attribute
  // fails here.
  const Getter getters[] = {{&CfgAdmin::cfg_GetPwdMinLength, "pwdMinLength", 8},
                            {&CfgAdmin::cfg_GetPwdMinAlphaChars, "passwordMinAlphaChars", 2},
                            {&CfgAdmin::cfg_GetPwdMinOtherChars, "passwordMinOtherChars", 1},
                            {&CfgAdmin::cfg_GetPwdMaxRepeatedChars, "passwordMaxRepeatedChars", 3},
                            {&CfgAdmin::cfg_GetPwdMinDiffChars, "passwordMinDiffChars", 4}};
  for (const Getter& g : getters) {
    SCOPED_TRACE(g.attr);
    int n = -9;
    EXPECT_EQ(((*a).*g.get)(&n), 0);
    EXPECT_EQ(n, g.sample);
    EXPECT_EQ(((*a).*g.get)(nullptr), 89);
  }
  struct Case {
    const char* stored;
    int number;
  };
  // Only the minimum length is varied, as the five getters share one macro body. "12abc" stops at
  // the first letter and gives 12; "abc" has no digits and gives 0. The code is 0 in both cases,
  // so a caller can't tell a stored "0" from text that is no number.
  for (const Case& c : {Case{"08080", 8080}, Case{"-1", -1}, Case{"abc", 0}, Case{"12abc", 12}, Case{"0", 0}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(f.replace(policy, "pwdMinLength", {c.stored}), 0);
    int n = -9;
    EXPECT_EQ(a->cfg_GetPwdMinLength(&n), 0);
    EXPECT_EQ(n, c.number);
  }
  ASSERT_EQ(f.replace(policy, "pwdMinLength", {}), 0);
  // With the attribute gone, the lookup's 16 comes back before the output is assigned, and 42
  // stays.
  int n = 42;
  EXPECT_EQ(a->cfg_GetPwdMinLength(&n), 16);
  EXPECT_EQ(n, 42);
}

// ---- the generic operations ----

TEST_F(Accessors, GenericOperationsCodes) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // Tells "left alone" apart from "set to null". A missing entry (32) does not touch the output,
  // while a missing attribute (16) clears it, so a caller should start with a null pointer before
  // it frees the result unconditionally.
  char sentinel[] = "untouched";
  char* value = sentinel;
  EXPECT_EQ(a->cfg_GetAttribute("cn=Nowhere, cn=Configuration", "cn", &value), 32);
  EXPECT_EQ(value, sentinel);
  EXPECT_EQ(a->cfg_GetAttribute("cn=Configuration", "orv-slapdNothing", &value), 16);
  EXPECT_EQ(value, nullptr);

  // Comparing the whole text shows that the refused null value changed nothing at all, not just
  // that the port kept its value.
  const std::string before = f.text();
  EXPECT_EQ(a->cfg_SetAttribute("cn=Configuration", "orv-slapdPort", nullptr, false), 89);
  EXPECT_EQ(f.text(), before);
  // A list attribute replaced by one value holds exactly that value.
  EXPECT_EQ(a->cfg_SetAttribute(kSchemas, "orv-slapdIncludeSchema", "/only/V3.user.at", false), 0);
  EXPECT_EQ(f.values(kSchemas, "orv-slapdIncludeSchema"), Strings{"/only/V3.user.at"});
  EXPECT_EQ(a->cfg_RemoveAttribute(kSchemas, "orv-slapdIncludeSchema"), 0);
  EXPECT_EQ(f.values(kSchemas, "orv-slapdIncludeSchema"), Strings{});
  // Removing an absent attribute is an error code and not a silent success, the same rule as for
  // the typed removers.
  EXPECT_EQ(a->cfg_RemoveAttribute(kSchemas, "orv-slapdIncludeSchema"), 16);
}

// Provokes failures, since it is the failing setValue that writes the value into its debug line.
// Only a nonzero code is asked for; which code the model gives for an oversized password is left
// open.
TEST_F(Accessors, AFailedPasswordWriteHidesTheValue) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // Longer than the model allows for a password.
  std::string tooLong;
  while (tooLong.size() <= 1024) tooLong += kDbSecret;
  EXPECT_NE(a->cfg_SetDbUserPW(tooLong.c_str()), 0);
  EXPECT_NE(a->cfg_SetAdminPW(tooLong.c_str()), 0);
  const std::string log = debugText();
  EXPECT_NE(log.find("setValue( orv-slapdDbUserPW='********' ) returned RC="), std::string::npos) << log;
  EXPECT_NE(log.find("setValue( orv-slapdAdminPW='********' ) returned RC="), std::string::npos) << log;
  // Also through the generic operations, whatever the caller asked.
  EXPECT_NE(a->cfg_SetAttribute(kRdbm, "orv-slapdDbUserPW", tooLong.c_str(), false), 0);
  // cfg_RemoveDBAttribute takes writable char pointers, so the texts live in strings whose buffers
  // are handed over with data().
  std::string attr = "orv-slapdDbUserPW", value = kDbSecret;
  EXPECT_NE(a->cfg_RemoveDBAttribute(attr.data(), value.data()), 0);  // no password stored
  EXPECT_NE(debugText().find("Removal of             'orv-slapdDbUserPW' = '********'"), std::string::npos);
  // Other settings name their value.
  EXPECT_NE(a->cfg_SetDbName("muchtoolongname"), 0);
  // The counterpart to the masked cases: an ordinary setting must still show its value, or the
  // masking checks would also pass if every value were hidden.
  EXPECT_NE(debugText().find("setValue( orv-slapdDbName='muchtoolongname' )"), std::string::npos);
}

// A constructor can't return a code, so a failed load is kept as the bind status. The object still
// exists afterwards, and its calls must fail in an orderly way: getters with a nonzero code,
// predicates with false. A null file name is treated the same way.
TEST_F(Accessors, AFileThatCannotBeBoundGivesABindStatus) {
  std::string missing = "/nonexistent/dir/orvslapd.conf";
  CfgAdmin a(missing.data(), nullptr);
  EXPECT_NE(a.getBindStatus(), 0);
  Out v;
  EXPECT_NE(a.cfg_GetAdminDN(&v), 0);
  EXPECT_FALSE(a.cfg_IsProxyServer());
  CfgAdmin none(nullptr, nullptr);
  EXPECT_NE(none.getBindStatus(), 0);
}

TEST_F(Accessors, ProxyServerOnlyForTheWordProxy) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  struct Case {
    const char* backend;
    bool proxy;
  };
  // The case is ignored but the whole word must match: "prox" would pass a comparison cut to the
  // stored length, "proxyx" one cut to five characters, and "xproxy" a substring search.
  for (const Case& c : {Case{"proxy", true}, Case{"PROXY", true}, Case{"Proxy", true}, Case{"proxyx", false},
                        Case{"prox", false}, Case{"rdbm", false}, Case{"xproxy", false}}) {
    SCOPED_TRACE(c.backend);
    ASSERT_EQ(f.replace("cn=Configuration", "orv-slapdServerBackend", {c.backend}), 0);
    EXPECT_EQ(a->cfg_IsProxyServer(), c.proxy);
  }
  ASSERT_EQ(f.replace("cn=Configuration", "orv-slapdServerBackend", {}), 0);
  EXPECT_FALSE(a->cfg_IsProxyServer());
}

// ---- older releases ----

TEST_F(Accessors, VersionsZeroAndOneReadTheLegacyEntries) {
  const char* legacyRdbm = "cn=Directory, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration";
  const char* legacyClog = "cn=Change Log, cn=RDBM Backends, cn=ORV Kestrumar, cn=Schemas, cn=Configuration";
  Entries entries = sampleEntries();
  entries.push_back({kClog, {{"objectclass", {"top"}}, {"cn", {"Change Log"}}, {"orv-slapdDbName", {"newclog"}}}});
  // Built before the legacy entries are appended, so this file has only the current layout, while
  // the later one has both. Moving this line down would make the 32 expected below impossible.
  ConfigFile current(entries, kd.get());
  entries.push_back({legacyRdbm,
                     {{"objectclass", {"top"}},
                      {"cn", {"Directory"}},
                      {"orv-slapdDbName", {"olddb"}},
                      {"orv-slapdDbAlias", {"oldalias"}},
                      {"orv-slapdDbUserID", {"olduser"}},
                      {"orv-slapdDbUserPW", {"OldPass1"}},
                      {"orv-slapdDbInstance", {"oldinst"}},
                      {"orv-slapdDbLocation", {"/old"}}}});
  entries.push_back({legacyClog, {{"objectclass", {"top"}}, {"cn", {"Change Log"}}, {"orv-slapdDbName", {"oldclog"}}}});
  ConfigFile both(entries, kd.get());
  // Gives the current directory entry values that differ from the legacy ones, so the text read
  // back tells which entry answered.
  ASSERT_EQ(both.add(kRdbm,
                     {{"orv-slapdDbName", {"newdb"}},
                      {"orv-slapdDbAlias", {"newalias"}},
                      {"orv-slapdDbUserID", {"newuser"}},
                      {"orv-slapdDbUserPW", {"NewPass1"}},
                      {"orv-slapdDbInstance", {"newinst"}},
                      {"orv-slapdDbLocation", {"/new"}}}),
            0);

  using G = int (CfgAdmin::*)(char**, int);
  struct Getter {
    const char* name;
    G get;
    const char* old;
    const char* now;
  };
  // The member type G takes a version, which makes each name here resolve to the two-argument
  // overload.
  const Getter getters[] = {{"DbName", &CfgAdmin::cfg_GetDbName, "olddb", "newdb"},
                            {"DbAlias", &CfgAdmin::cfg_GetDbAlias, "oldalias", "newalias"},
                            {"DbUserId", &CfgAdmin::cfg_GetDbUserId, "olduser", "newuser"},
                            {"DbUserPW", &CfgAdmin::cfg_GetDbUserPW, "OldPass1", "NewPass1"},
                            {"DbInstance", &CfgAdmin::cfg_GetDbInstance, "oldinst", "newinst"},
                            {"DbLocation", &CfgAdmin::cfg_GetDbLocation, "/old", "/new"},
                            {"ChangeLogDbName", &CfgAdmin::cfg_GetChangeLogDbName, "oldclog", "newclog"}};
  auto onBoth = adminOn(both, kd.get());
  auto onCurrent = adminOn(current, kd.get());
  for (const Getter& g : getters) {
    // Only 0 and 1 select the legacy entry. The values -1 and 7 show that everything else, even
    // outside the plausible range, reads the current one.
    for (int version : {0, 1, 2, 3, 4, -1, 7}) {
      SCOPED_TRACE(std::string(g.name) + " version " + std::to_string(version));
      const bool legacy = version == 0 || version == 1;
      Out v;
      EXPECT_EQ(((*onBoth).*g.get)(&v, version), 0);
      EXPECT_EQ(v.str(), legacy ? g.old : g.now);
      Out w;
      // There is no fallback between the layouts. On the current-only file, DbName gives 32 for
      // version 1 because the legacy entry is missing, and 16 for version 2 because the entry is
      // there without the attribute. ChangeLogDbName gives 0 for version 2, as that value was
      // added above.
      EXPECT_EQ(((*onCurrent).*g.get)(&w, version), legacy ? 32 : (std::string(g.name) == "ChangeLogDbName" ? 0 : 16));
    }
  }
}

// ---- security, addresses ----

TEST_F(Accessors, SecurityWordsInAnyCase) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  struct Case {
    const char* stored;
    int rc;
    int mode;
  };
  // Whole words are compared without regard to case: "SSLTLS" begins with a known word and is
  // refused all the same. An unknown word gives code 8.
  for (const Case& c : {Case{"none", 0, 1}, Case{"NONE", 0, 1}, Case{"None", 0, 1}, Case{"ssl", 0, 3},
                        Case{"SSL", 0, 3}, Case{"sslonly", 0, 2}, Case{"SSLOnly", 0, 2}, Case{"SSLONLY", 0, 2},
                        Case{"TLS", 8, 0}, Case{"SSLTLS", 8, 0}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(f.replace("cn=SSL, cn=Configuration", "orv-slapdSecurity", {c.stored}), 0);
    // Starts at -1 to show that the output is written on failure too: the mode becomes 0, unlike
    // the port getters, which leave their output as it was.
    int mode = -1;
    EXPECT_EQ(a->cfg_GetSlapdSecurity(&mode), c.rc);
    EXPECT_EQ(mode, c.mode);
  }
  ASSERT_EQ(f.replace("cn=SSL, cn=Configuration", "orv-slapdSecurity", {}), 0);
  int mode = -1;
  EXPECT_EQ(a->cfg_GetSlapdSecurity(&mode), 16);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(a->cfg_GetSlapdSecurity(nullptr), 20);
}

TEST_F(Accessors, ListenAddressList) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  {
    OutList l;
    l.p = reinterpret_cast<char**>(&l);  // must be cleared
    EXPECT_EQ(a->cfg_GetSlapdIPAddresses(&l.p, &l.count), 16);
    EXPECT_EQ(l.p, nullptr);
    EXPECT_EQ(l.count, 0);
  }
  // Arrays and not literals, because the list operations take writable char pointers.
  char first[] = "127.0.0.1", second[] = "::1", absent[] = "10.1.1.1";
  EXPECT_EQ(a->cfg_AddSlapdIPAddress(first), 0);
  EXPECT_EQ(a->cfg_AddSlapdIPAddress(second), 0);
  // New addresses go to the end, so the list keeps the order in which they were added.
  EXPECT_EQ(f.values("cn=Configuration", "orv-slapdIpAddress"), (Strings{"127.0.0.1", "::1"}));
  {
    OutList l;
    ASSERT_EQ(a->cfg_GetSlapdIPAddresses(&l.p, &l.count), 0);
    EXPECT_EQ(l.strs(), (Strings{"127.0.0.1", "::1"}));
    EXPECT_EQ(l.count, 2);
    // Freeing clears every slot; a second free does nothing.
    EXPECT_EQ(a->cfg_FreeIPAdresses(l.p), 0);
    EXPECT_EQ(l.p[0], nullptr);
    EXPECT_EQ(l.p[1], nullptr);
    EXPECT_EQ(a->cfg_FreeIPAdresses(l.p), 0);
  }
  const std::string before = f.text();
  // The return code is deliberately not checked; what is pinned is that the list stays the same.
  a->cfg_RemoveSlapdIPAddress(absent);
  EXPECT_EQ(f.values("cn=Configuration", "orv-slapdIpAddress"), (Strings{"127.0.0.1", "::1"}));
  EXPECT_EQ(a->cfg_RemoveSlapdIPAddress(first), 0);
  EXPECT_EQ(f.values("cn=Configuration", "orv-slapdIpAddress"), Strings{"::1"});
  EXPECT_EQ(a->cfg_AddSlapdIPAddress(nullptr), 89);
  EXPECT_EQ(a->cfg_RemoveSlapdIPAddress(nullptr), 89);
  // A null list gives 56 here, while the adding, removing and reading calls answer a null argument
  // with 89.
  EXPECT_EQ(a->cfg_FreeIPAdresses(nullptr), 56);
  int count = 0;
  char** list = nullptr;
  EXPECT_EQ(a->cfg_GetSlapdIPAddresses(nullptr, &count), 89);
  EXPECT_EQ(a->cfg_GetSlapdIPAddresses(&list, nullptr), 89);

  // Without the configuration root: 32.
  Entries noRoot = sampleEntries();
  // Relies on sampleEntries placing the configuration root first; if that order changes, this
  // removes some other entry.
  noRoot.erase(noRoot.begin());
  ConfigFile g(noRoot, kd.get());
  auto b = adminOn(g, kd.get());
  OutList l;
  EXPECT_EQ(b->cfg_GetSlapdIPAddresses(&l.p, &l.count), 32);
}

// ---- logs, version, policy switch ----

TEST_F(Accessors, LogKindsOutsideZeroToEightAreRefused) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  const std::string before = f.text();
  for (int kind : {9, -1, 100}) {
    SCOPED_TRACE(kind);
    Out v;
    EXPECT_EQ(a->cfg_GetLogFile(&v, kind), 89);
    EXPECT_EQ(a->cfg_SetLogFile("/x.log", kind), 89);
  }
  // Both arguments are wrong. The code is 89 either way, so the debug line is what proves that the
  // path is checked before the kind.
  EXPECT_EQ(a->cfg_SetLogFile(nullptr, 9), 89);
  EXPECT_NE(debugText().find("CfgAdmin::cfg_SetLogFile passed a null pointer."), std::string::npos);
  EXPECT_EQ(a->cfg_GetLogFile(nullptr, 0), 89);
  EXPECT_EQ(f.text(), before);
  // Kind 6 is the configuration root's trace log, not a log-management entry.
  Out trace;
  EXPECT_EQ(a->cfg_GetLogFile(&trace, 6), 0);
  EXPECT_EQ(trace.str(), "/logs/trace.log");
}

TEST_F(Accessors, VersionCodes) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  Out v;
  EXPECT_EQ(a->cfg_GetSlapdVersion(&v), 0);
  EXPECT_EQ(v.str(), "6.0");
  EXPECT_EQ(a->cfg_GetSlapdVersion(nullptr), 89);
  ASSERT_EQ(f.replace("cn=Configuration", "orv-slapdVersion", {}), 0);
  Out none;
  EXPECT_EQ(a->cfg_GetSlapdVersion(&none), 16);

  Entries noRoot = sampleEntries();
  // Drops the configuration root, which must be the first sample entry. The version getter then
  // reports 1, where the address list reports 32 for the same file.
  noRoot.erase(noRoot.begin());
  ConfigFile g(noRoot, kd.get());
  auto b = adminOn(g, kd.get());
  Out w;
  EXPECT_EQ(b->cfg_GetSlapdVersion(&w), 1);
}

TEST_F(Accessors, PasswordPolicySwitchOnlyForTrue) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  const char* policy = "cn=PwdPolicy Admin, cn=Configuration";
  struct Case {
    const char* stored;
    bool on;
  };
  // The value is compared exactly, in contrast to the security words and the proxy setting, where
  // the case does not matter.
  for (const Case& c : {Case{"true", true}, Case{"TRUE", false}, Case{"True", false}, Case{"false", false},
                        Case{"yes", false}, Case{"tru", false}}) {
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(f.replace(policy, "orv-slapdConfigPwdPolicyOn", {c.stored}), 0);
    EXPECT_EQ(a->cfg_IsConfigPwdPolicyOn(), c.on);
  }
  Entries noPolicy = sampleEntries();
  // Looks the policy entry up by its DN instead of by position. The loop has to end right after
  // the erase, since the iterator is no longer valid then.
  for (auto it = noPolicy.begin(); it != noPolicy.end(); ++it)
    if (it->first == policy) {
      noPolicy.erase(it);
      break;
    }
  ConfigFile g(noPolicy, kd.get());
  EXPECT_FALSE(adminOn(g, kd.get())->cfg_IsConfigPwdPolicyOn());
}

// ---- lists: suffixes, schema files, the code page ----

TEST_F(Accessors, SuffixList) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  // The loose spelling differs from the stored "o=Second" in case and in the blanks around the
  // equals sign, yet must remove it.
  char second[] = "o=Second", loose[] = "O = second", absent[] = "o=Absent";
  EXPECT_EQ(a->cfg_AddSuffix(second), 0);
  {
    OutList l;
    ASSERT_EQ(a->cfg_QuerySuffixes(&l.p, &l.count), 0);
    EXPECT_EQ(l.strs(), (Strings{"o=Example", "o=Second"}));
    EXPECT_EQ(l.count, 2);
  }
  // Found loosely (blanks, case).
  EXPECT_EQ(a->cfg_RemoveSuffix(loose), 0);
  EXPECT_EQ(f.values(kRdbm, "orv-slapdSuffix"), Strings{"o=Example"});
  const std::string before = f.text();
  // An absent suffix gives 68, not the 16 used for a missing attribute, because the attribute
  // itself still holds another suffix.
  EXPECT_EQ(a->cfg_RemoveSuffix(absent), 68);
  EXPECT_EQ(f.text(), before);
  EXPECT_EQ(a->cfg_AddSuffix(nullptr), 89);
  EXPECT_EQ(a->cfg_RemoveSuffix(nullptr), 89);

  // Null arguments: 15 for the list (also with both), 8 for the count.
  char** list = nullptr;
  int count = 5;
  // The count is set to 0 even though the list pointer is refused, so a caller that loops up to
  // the count does nothing.
  EXPECT_EQ(a->cfg_QuerySuffixes(nullptr, &count), 15);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(a->cfg_QuerySuffixes(&list, nullptr), 8);
  EXPECT_EQ(a->cfg_QuerySuffixes(nullptr, nullptr), 15);
  // No suffix: the lower layer's code, count 0, the list untouched.
  ASSERT_EQ(f.replace(kRdbm, "orv-slapdSuffix", {}), 0);
  // An address of the test's own, used to see that a failed query does not assign the list. It
  // must not be freed.
  char* sentinel[] = {nullptr};
  list = sentinel;
  count = 5;
  EXPECT_EQ(a->cfg_QuerySuffixes(&list, &count), 16);
  EXPECT_EQ(list, sentinel);
  EXPECT_EQ(count, 0);

  // Freeing clears the slots; the array stays the caller's.
  char** three = static_cast<char**>(calloc(4, sizeof(char*)));
  // Three strings in four zeroed slots: the last slot stays null and ends the list, which the free
  // operation needs because it gets no count.
  for (int i = 0; i < 3; ++i) three[i] = strdup("x");
  EXPECT_EQ(a->cfg_FreeSuffixes(three), 0);
  EXPECT_EQ(three[0], nullptr);
  EXPECT_EQ(three[1], nullptr);
  EXPECT_EQ(three[2], nullptr);
  free(three);
  EXPECT_EQ(a->cfg_FreeSuffixes(nullptr), 56);
}

TEST_F(Accessors, SchemaFileLists) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  char user[] = "/schema/V3.user.at", mine[] = "/schema/my.at", empty[] = "";
  EXPECT_EQ(a->cfg_AddSchemaFile(0, user), 0);
  // The new file goes behind the two system files of the sample; kind 0 touches this attribute and
  // leaves the additions of kind 1 alone.
  EXPECT_EQ(f.values(kSchemas, "orv-slapdIncludeSchema"),
            (Strings{"/schema/V3.system.at", "/schema/V3.system.oc", "/schema/V3.user.at"}));
  EXPECT_EQ(a->cfg_AddSchemaFile(1, mine), 0);
  EXPECT_EQ(f.values(kSchemas, "orv-slapdSchemaAdditions"), (Strings{"/schema/V3.modifiedschema", "/schema/my.at"}));
  {
    OutList l;
    ASSERT_EQ(a->cfg_QuerySchemaFiles(1, &l.p, &l.count), 0);
    EXPECT_EQ(l.strs(), (Strings{"/schema/V3.modifiedschema", "/schema/my.at"}));
    EXPECT_EQ(a->cfg_FreeSchemaFiles(l.p), 0);
    EXPECT_EQ(l.p[0], nullptr);
  }
  EXPECT_EQ(a->cfg_RemoveSchemaFile(0, user), 0);
  EXPECT_EQ(f.values(kSchemas, "orv-slapdIncludeSchema"), (Strings{"/schema/V3.system.at", "/schema/V3.system.oc"}));
  EXPECT_EQ(a->cfg_RemoveSchemaFile(1, mine), 0);

  const std::string before = f.text();
  // The file is checked before the kind.
  EXPECT_EQ(a->cfg_AddSchemaFile(2, empty), 56);
  // A null file, an empty file and a bad kind all return 56, so the order of the checks shows only
  // in the debug text: with an empty name and kind 2, the name is reported.
  EXPECT_NE(debugText().find("CfgAdmin::cfg_AddSchemaFile passed a null pointer."), std::string::npos);
  EXPECT_EQ(a->cfg_AddSchemaFile(2, user), 56);
  EXPECT_NE(debugText().find("CfgAdmin::cfg_AddSchemaFile Error Invalid schema type specified."), std::string::npos);
  EXPECT_EQ(a->cfg_AddSchemaFile(0, nullptr), 56);
  EXPECT_EQ(a->cfg_RemoveSchemaFile(-1, user), 56);
  EXPECT_EQ(a->cfg_RemoveSchemaFile(0, empty), 56);
  OutList l;
  EXPECT_EQ(a->cfg_QuerySchemaFiles(2, &l.p, &l.count), 56);
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(a->cfg_QuerySchemaFiles(0, nullptr, &l.count), 56);
  EXPECT_EQ(a->cfg_QuerySchemaFiles(0, &l.p, nullptr), 56);
  EXPECT_EQ(a->cfg_FreeSchemaFiles(nullptr), 56);
  // None of the refused calls above may have written anything, so one comparison at the end covers
  // them together.
  EXPECT_EQ(f.text(), before);
}

TEST_F(Accessors, Utf8CodePageSetting) {
  ConfigFile f(sampleEntries(), kd.get());
  auto a = adminOn(f, kd.get());
  EXPECT_FALSE(a->cfg_IsUTF8());
  // The same variable with another code page is not UTF-8.
  ASSERT_EQ(f.replace(kFrontEnd, "orv-slapdSetenv", {"ACLCACHE=YES", "QX7CODEPAGE=819"}), 0);
  EXPECT_FALSE(a->cfg_IsUTF8());
  // The attribute holds several variables. This unrelated one stays in the list to show that
  // adding appends a value and that removing takes away only the code page.
  ASSERT_EQ(f.replace(kFrontEnd, "orv-slapdSetenv", {"ACLCACHE=YES"}), 0);
  EXPECT_EQ(a->cfg_AddUTF8(), 0);
  EXPECT_TRUE(a->cfg_IsUTF8());
  EXPECT_EQ(f.values(kFrontEnd, "orv-slapdSetenv"), (Strings{"ACLCACHE=YES", "QX7CODEPAGE=1208"}));
  EXPECT_EQ(a->cfg_RemoveUTF8(), 0);
  EXPECT_FALSE(a->cfg_IsUTF8());
  EXPECT_EQ(f.values(kFrontEnd, "orv-slapdSetenv"), Strings{"ACLCACHE=YES"});
}

TEST_F(Accessors, ReservedDnList) {
  char** first = CfgAdmin::cfg_GetReservedDNs();
  // Two calls give the same address: the list is shared by all callers, so changing or freeing it
  // would spoil it for the others.
  EXPECT_EQ(first, CfgAdmin::cfg_GetReservedDNs());
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first[0], "CN=ANYBODY");
  EXPECT_STREQ(first[1], "CN=THIS");
  EXPECT_STREQ(first[2], "CN=AUTHENTICATED");
  // The null slot is the only end mark, as the call returns no count.
  EXPECT_EQ(first[3], nullptr);
}

}  // namespace
