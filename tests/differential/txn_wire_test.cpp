// Client transactions and the groups-only delete on the wire, against our
// server with the store: a python-ldap client starts a transaction, sends
// an add, a delete and a rename with the transaction control and ends it
// with commit, then the same with roll back; then a delete and a rename
// with the modify-groups-only control, and that rename refused to an
// ordinary user. ldapsearch reads the directory after each.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

const char kSuffix[] = "o=tx";

// The configuration file of the instance below dir.
std::string configFile(const std::string& dir) {
  std::string found;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name.rfind("wevslapd-", 0) == 0) found = dir + "/" + name + "/etc/orvslapd.conf";
  }
  if (d) closedir(d);
  return found;
}

std::string client(const e2e::Instance& server, const std::string& command) {
  std::string out;
  int rc = wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_DIFF_DIR + "/txn_client.py " + server.url() +
                                   " " + command + " 2>&1",
                               &out);
  return (rc == 0 ? "" : "exit " + std::to_string(rc) + "\n") + out;
}

// The DNs of the entries ldapsearch finds below the suffix, with their
// member values (lower case).
std::string directory(const e2e::Instance& server) {
  std::string out;
  wevtest::runCommand("ldapsearch -x -LLL -o ldif-wrap=no -H " + server.url() + " -D cn=admin -w secret -b " +
                          kSuffix + " -s one '(objectclass=*)' member 2>&1 | tr A-Z a-z",
                      &out);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TxnWire, CommitRollbackAndGroupsOnlyUpdates) {
  e2e::sandboxed("txnwire", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, kSuffix);
    ASSERT_TRUE(ours.start()) << ours.output();
    std::string out;
    std::string ldif = std::string("dn: ") + kSuffix + "\nobjectclass: organization\no: tx\n\n";
    for (const char* n : {"OldC", "RenC", "OldR", "RenR", "Gone", "Keep"})
      ldif += std::string("dn: cn=") + n + "," + kSuffix + "\nobjectclass: person\ncn: " + n + "\nsn: S\n\n";
    ldif += std::string("dn: cn=Crew,") + kSuffix + "\nobjectclass: groupOfNames\ncn: Crew\nmember: cn=Gone," + kSuffix +
            "\nmember: cn=Keep," + kSuffix + "\nmember: cn=RenC," + kSuffix + "\n\n";
    ldif += std::string("dn: cn=Usr,") + kSuffix + "\nobjectclass: person\ncn: Usr\nsn: U\nuserPassword: userpw\n";
    if (!e2e::addEntries(ours, ldif, &out)) return;

    // Client transactions are switched on in the configuration.
    ASSERT_EQ(ours.stop(), 0) << ours.output();
    const std::string conf = configFile(dir + "/inst");
    ASSERT_FALSE(conf.empty());
    std::ofstream(conf, std::ios::app) << "\ndn: cn=Transaction, cn=Configuration\nobjectclass: top\n"
                                          "objectclass: container\nobjectclass: orv-slapdConfigEntry\n"
                                          "cn: Transaction\norv-slapdTransactionEnable: TRUE\n";
    ASSERT_TRUE(ours.start()) << ours.output();

    // Each step: what the client prints, then what the directory shows
    // and does not show (lower case).
    const struct {
      const char* command;
      const char* answers;
      std::vector<const char*> present, absent;
    } steps[] = {
        {"commit", "add 0\ndelete 0\nmodrdn 0\nend 0\n",
         {"dn: cn=newc,o=tx", "dn: cn=renamedc,o=tx", "member: cn=renamedc,o=tx"},
         {"dn: cn=oldc,o=tx", "dn: cn=renc,o=tx", "member: cn=renc,o=tx"}},
        {"rollback", "add 0\ndelete 0\nmodrdn 0\nend 0\n", {"dn: cn=oldr,o=tx", "dn: cn=renr,o=tx"},
         {"dn: cn=newr,o=tx", "dn: cn=renamedr,o=tx"}},
        // Groups only: the entry stays, the group forgets it.
        {"groupsonly", "delete 0\n", {"dn: cn=gone,o=tx", "member: cn=keep,o=tx"}, {"member: cn=gone,o=tx"}},
        // Groups only, renamed: the entry keeps its name, the group names
        // the new one.
        {"groupsonlyrename", "modrdn 0\n", {"dn: cn=keep,o=tx", "member: cn=kept,o=tx"},
         {"dn: cn=kept,o=tx", "member: cn=keep,o=tx"}},
        // Not for an ordinary user.
        {"groupsonlyuser", "modrdn 50\n", {"member: cn=renamedc,o=tx"}, {"member: cn=other,o=tx"}},
    };
    for (const auto& st : steps) {
      SCOPED_TRACE(st.command);
      EXPECT_EQ(client(ours, st.command), st.answers);
      const std::string shown = directory(ours);
      for (const char* p : st.present) EXPECT_TRUE(has(shown, p)) << p << "\n" << shown;
      for (const char* a : st.absent) EXPECT_FALSE(has(shown, a)) << a << "\n" << shown;
    }
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
