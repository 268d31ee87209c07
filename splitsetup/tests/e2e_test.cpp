// e2e_test.cpp - splitsetup end to end: a generated LDIF file of 10,000
// entries under three base DNs (1, 3 and 4 servers), with folded lines,
// comments, a base64 DN, entries under no base and a CN=LOCALHOST subtree,
// is split; every output parses with python3-ldap's ldif module and with
// ldapadd -n and holds exactly the copies the independent script expects;
// then each server file, after the parent file, loads into a slapd peer
// (back_mdb) and into orvslapd on the relational store, where a search
// below the base finds exactly the entries the hash gives that server, and
// one below CN=LOCALHOST the server-local subtree of the file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/slapd_store_fixture.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace {

using slapdtest::contains;

const char* const kPython = "/usr/bin/python3 ";
const std::string kData = std::string(WEV_SPLIT_TEST_DIR) + "/split_data.py";

struct Base {
  std::string dn;
  std::vector<std::string> files;
};
const std::vector<Base> kBases = {{"ou=one,o=corp", {"one1.ldif"}},
                                  {"ou=three,o=corp", {"three1.ldif", "three2.ldif", "three3.ldif"}},
                                  {"ou=four,o=corp", {"four1.ldif", "four2.ldif", "four3.ldif", "four4.ldif"}}};

int run(const std::string& cmd, std::string* out) {
  out->clear();
  return wevtest::runCommand(cmd + " 2>&1", out);
}

// Generates the data in dir and splits it there.
void splitGenerated(const std::string& dir) {
  std::string out;
  ASSERT_EQ(run(kPython + kData + " generate " + dir, &out), 0) << out;
  ASSERT_EQ(run("cd " + dir + " && " + WEV_SPLITSETUP_PROGRAM, &out), 0) << out;
  ASSERT_TRUE(contains(out, "QMZDDS039I")) << out;
}

// Loads the parent file, then each server file in turn into the server at
// url (bound as dn/pw): a search below the file's base must find exactly
// the entries the hash gives it, and the server-local subtree all of its
// entries. The base's subtree is removed before the next file of the base.
// Only entries of the CN=LOCALHOST subtree may be refused, as already there
// (later files repeat the subtree; the store holds its top entries itself).
void loadAndSearch(const std::string& dir, const std::string& url, const std::string& dn, const std::string& pw) {
  const std::string bind = " -x -H " + url + " -D '" + dn + "' -w " + pw;
  std::string out;
  ASSERT_EQ(run("ldapadd" + bind + " -f " + dir + "/parent.ldif", &out), 0) << out;
  for (const Base& b : kBases) {
    for (const std::string& f : b.files) {
      SCOPED_TRACE(f);
      const std::string rejects = dir + "/" + f + ".rejects";
      run("ldapadd -c" + bind + " -S " + rejects + " -f " + dir + "/" + f, &out);
      std::string rej = wevtest::readFile(rejects);
      std::istringstream lines(rej);
      for (std::string line; std::getline(lines, line);)
        if (line.rfind("dn:", 0) == 0) {
          EXPECT_TRUE(contains(line, "CN=LOCALHOST")) << line << "\n" << out;
        }
      // Each refusal of the file is "already exists".
      size_t errors = 0, exists = 0;
      for (size_t p = rej.find("# Error: "); p != std::string::npos; p = rej.find("# Error: ", p + 1)) ++errors;
      for (size_t p = rej.find("(68)"); p != std::string::npos; p = rej.find("(68)", p + 1)) ++exists;
      EXPECT_EQ(errors, exists) << rej;
      EXPECT_LE(errors, 5u) << rej;

      const std::string result = dir + "/" + f + ".search";
      ASSERT_EQ(run("ldapsearch -LLL -o ldif-wrap=no" + bind + " -b " + b.dn + " 1.1 > " + result, &out), 0) << out;
      EXPECT_EQ(run(kPython + kData + " search " + dir + " " + f + " " + b.dn + " " + result, &out), 0) << out;
      const std::string local = dir + "/" + f + ".local";
      ASSERT_EQ(run("ldapsearch -LLL -o ldif-wrap=no" + bind + " -b CN=LOCALHOST 1.1 > " + local, &out), 0) << out;
      EXPECT_EQ(run(kPython + kData + " search " + dir + " " + f + " CN=LOCALHOST " + local, &out), 0) << out;
      ASSERT_EQ(run("ldapdelete -r" + bind + " '" + b.dn + "'", &out), 0) << out;
    }
  }
  // The parent part stayed as loaded.
  ASSERT_EQ(run("ldapsearch -LLL -o ldif-wrap=no" + bind + " -b ou=people,o=corp 1.1 | grep -c '^dn:'", &out), 0);
  EXPECT_EQ(atoi(out.c_str()), 301) << out;
}

class SplitEndToEnd : public slapdtest::SlapdStoreFixture {
 protected:
  void SetUp() override {
    SlapdStoreFixture::SetUp();
    data_ = wevtest::makeTempDir("splitsetup-e2e");
  }
  void TearDown() override {
    wevtest::removeTree(data_);
    SlapdStoreFixture::TearDown();
  }
  std::string data_;
};

TEST_F(SplitEndToEnd, OutputsParseAddUpAndLoadIntoSlapdAndTheStore) {
  ASSERT_NO_FATAL_FAILURE(splitGenerated(data_));
  std::string out;
  EXPECT_EQ(run(kPython + kData + " verify " + data_, &out), 0) << out;
  EXPECT_TRUE(contains(out, "entries 10000, copies 10040, written 10040")) << out;
  std::vector<std::string> files = {"parent.ldif"};
  for (const Base& b : kBases) files.insert(files.end(), b.files.begin(), b.files.end());
  for (const std::string& f : files)
    EXPECT_EQ(run("ldapadd -n -x -f " + data_ + "/" + f + " > /dev/null", &out), 0) << f << out;

  {
    SCOPED_TRACE("slapd");
    const std::string localDb = data_ + "/localhost-db";
    ASSERT_EQ(mkdir(localDb.c_str(), 0700), 0);
    wevtest::SlapdPeer::Options o;
    o.suffix = "o=corp";
    o.rootDn = "cn=admin,o=corp";
    o.addSuffixEntry = false;
    // A second database for the server-local subtree, written by the
    // first one's administrator; no search limit for the checks.
    o.extraGlobalConfig = "sizelimit unlimited\ndatabase mdb\nsuffix \"CN=LOCALHOST\"\nrootdn \"cn=admin,CN=LOCALHOST\"\n"
                          "directory " + localDb + "\naccess to * by dn.exact=\"cn=admin,o=corp\" write by * read\n";
    wevtest::SlapdPeer peer(o);
    WEV_REQUIRE_SLAPD(peer);
    loadAndSearch(data_, peer.url(), o.rootDn, o.rootPw);
  }

  // The store serves its own CN=LOCALHOST subtree as a suffix, beside the
  // directory's.
  SCOPED_TRACE("orvslapd on the store");
  const int port = wevtest::freeLoopbackPort();
  slapdtest::Variation v = storeConfig(db_.user());
  v.replace.push_back({slapdtest::kRdbmDn, {{"orv-slapdSuffix", {"o=corp", "CN=LOCALHOST"}}}});
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  writeConfig(v);
  sandboxed([&] {
    pid_t pid = launch({"-I", slapdtest::kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    loadAndSearch(data_, "ldap://127.0.0.1:" + std::to_string(port), "cn=root", "secret");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
}

}  // namespace
