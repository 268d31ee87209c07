// replica_instances.h - helpers of the replication tests that run our
// servers as their users bring them up (scripts/instance.py, each on its
// own PostgreSQL cluster): the administrator's ldap-utils, a server's
// content as a comparable text, waiting for replication to arrive, and a
// supplier's key database trusting its consumer's certificate.
#ifndef WEV_REPLICATION_TESTS_REPLICA_INSTANCES_H
#define WEV_REPLICATION_TESTS_REPLICA_INSTANCES_H

#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace repltest {

// ldapsearch's exit status; its output (errors too) in *out.
inline int searchStatus(const e2e::Instance& s, const std::string& args, std::string* out) {
  return wevtest::runCommand(
      "ldapsearch -LLL -o ldif-wrap=no -x -H " + s.url() + " -D cn=admin -w secret " + args + " 2>&1", out);
}

// What the search printed; a failed search's error text, which the
// callers' look-ups for entries do not find.
inline std::string search(const e2e::Instance& s, const std::string& args) {
  std::string out;
  searchStatus(s, args, &out);
  return out;
}

// tag names the LDIF file of one of several writers running at once.
inline int modify(const e2e::Instance& s, const std::string& ldif, std::string* out, const std::string& tag = "") {
  const std::string file = s.log() + tag + ".mod.ldif";
  std::ofstream(file) << ldif;
  return wevtest::runCommand("ldapmodify -x -H " + s.url() + " -D cn=admin -w secret -f " + file + " 2>&1", out);
}

inline std::string firstValue(const std::string& ldif, const std::string& type) {
  const size_t at = ldif.find(type + ": ");
  if (at == std::string::npos) return "";
  return ldif.substr(at + type.size() + 2, ldif.find('\n', at) - at - type.size() - 2);
}

// The entries below o=sample as both servers show them, the replication
// records (agreements, subentries, credentials) left out: they are A's.
// The entries in DN order, each with its attribute lines sorted: the
// values of an entry are a set, whose order a server need not keep.
// False when the search failed (its exit status and output in *out).
inline bool readContent(const e2e::Instance& s, std::string* out) {
  std::string raw;
  const int rc = searchStatus(s, "-b o=sample -S '' '(&(objectclass=*)(!(o=sample))(!(objectclass=orv-replica*))"
                                 "(!(objectclass=orv-replicationCredentialsSimple)))' '*' creatorsName createTimestamp "
                                 "modifiersName modifyTimestamp orv-entryuuid",
                              &raw);
  if (rc != 0) {
    *out = "the search on " + s.url() + " failed (" + std::to_string(rc) + "): " + raw;
    return false;
  }
  std::istringstream in(raw);
  std::string line, text;
  std::vector<std::string> entry;
  auto flush = [&] {
    if (entry.empty()) return;
    std::sort(entry.begin() + 1, entry.end());
    for (const std::string& l : entry) text += l + "\n";
    text += "\n";
    entry.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) flush();
    else entry.push_back(line);
  }
  flush();
  *out = std::move(text);
  return true;
}

// The content as text, or the failed search's error text.
inline std::string content(const e2e::Instance& s) {
  std::string text;
  readContent(s, &text);
  return text;
}

// Both servers answer and show the same content, which holds entries: two
// failed or empty searches are not taken for equal servers. Else false,
// with what failed or differs in *why.
inline bool sameContent(const e2e::Instance& a, const e2e::Instance& b, std::string* why) {
  std::string ca, cb;
  const bool okA = readContent(a, &ca), okB = readContent(b, &cb);
  if (!okA || !okB) {
    *why = (okA ? "" : ca + "\n") + (okB ? "" : cb);
    return false;
  }
  if (ca.empty() || cb.empty()) {
    *why = "no entries below o=sample on" + (ca.empty() ? " " + a.url() : std::string()) +
           (cb.empty() ? " " + b.url() : std::string());
    return false;
  }
  if (ca != cb) {
    *why = "A has " + std::to_string(ca.size()) + " bytes, B " + std::to_string(cb.size()) + "\nA:\n" + ca +
           "\nB:\n" + cb;
    return false;
  }
  why->clear();
  return true;
}

// The environment of psql on the store's database of the instance in
// instDir, as the cluster's administrator role.
inline std::string storeSqlEnv(const std::string& instDir) {
  return "PGHOST=" + e2e::databaseHome(instDir) + "/run PGPORT=" + e2e::databasePort(instDir) +
         " PGUSER=qx7adm PGPASSFILE=" + e2e::databaseHome(instDir) + "/cfg/adm.pgpass PGDATABASE=LDAPDB";
}

// One statement's rows (fields |-separated), the trailing newline cut.
inline std::string storeSql(const std::string& instDir, const std::string& statement) {
  const std::string file = instDir + ".q.sql";
  std::ofstream(file) << statement << "\n";
  std::string out;
  wevtest::runCommand(storeSqlEnv(instDir) + " psql -X -q -At -f " + file + " 2>&1", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A psql session on the store's database kept open: statements are
// written to it one by one, its output goes to a file.
class StoreSession {
 public:
  explicit StoreSession(const std::string& instDir)
      : log_(instDir + ".session.log"),
        p_(popen((storeSqlEnv(instDir) + " PGAPPNAME=held psql -X -q -At -v ON_ERROR_STOP=1 > " + log_ + " 2>&1")
                     .c_str(),
                 "w")) {}
  ~StoreSession() { close(); }
  bool run(const std::string& statement) {
    return p_ && fputs((statement + "\n").c_str(), p_) >= 0 && fflush(p_) == 0;
  }
  int close() {
    int rc = p_ ? pclose(p_) : -1;
    p_ = nullptr;
    return rc;
  }
  std::string output() const { return e2e::readFile(log_); }

 private:
  std::string log_;
  FILE* p_;
};

// Polls f until it holds, for at most seconds stretched by the build's
// time scale; every 100 ms, as each poll runs the tools.
inline bool eventually(const std::function<bool()>& f, int seconds = 120) {
  const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(seconds));
  for (;;) {
    if (f()) return true;
    if (std::chrono::steady_clock::now() >= end) return f();
    usleep(100000);
  }
}

// A's key database made again with B's certificate among the trusted
// ones (same key, label and password), while A is stopped.
inline bool trustPeer(const std::string& aDir, const std::string& peerCa, std::string* out) {
  std::string p12;
  wevtest::runCommand("find " + aDir + " -name orvslapd.p12 2>/dev/null | head -1", &p12);
  while (!p12.empty() && p12.back() == '\n') p12.pop_back();
  if (p12.empty()) {
    *out = "no key database under " + aDir;
    return false;
  }
  const std::string sth = p12.substr(0, p12.size() - 4) + ".sth", pem = p12 + ".pem";
  // The files are the instance owner's: the tools run as the test does,
  // ownership kept by writing in place.
  return wevtest::runCommand("openssl pkcs12 -in " + p12 + " -passin file:" + sth + " -nodes -out " + pem + " 2>&1",
                             out) == 0 &&
         wevtest::runCommand("openssl pkcs12 -export -name server -in " + pem + " -certfile " + peerCa +
                                 " -passout file:" + sth + " > " + p12 + ".new && cat " + p12 + ".new > " + p12 +
                                 " && rm -f " + pem + " " + p12 + ".new 2>&1",
                             out) == 0;
}

}  // namespace repltest

#endif
