// qx7 - the command-line processor. The directory commands (catalog,
// uncatalog, list database directory) work on the current instance's
// files; connect starts the script's session back end (or reuses it), and
// SQL text, commit, rollback and load run there; terminate ends it. The
// arguments are joined with blanks and keywords may be in any case.
#include <strings.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/qx7/admin/src/catalog.h"
#include "platform/qx7/admin/src/clpbackend.h"
#include "platform/qx7/admin/src/status.h"

using namespace qx7adm;

namespace {

bool is(const std::vector<std::string>& w, size_t i, const char* kw) {
  return i < w.size() && strcasecmp(w[i].c_str(), kw) == 0;
}

std::string unquote(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

int report(int rc, const std::string& what) {
  if (rc == 0) {
    printf("QXL0001I The %s command completed successfully.\n", what.c_str());
    return 0;
  }
  printf("QXL0002E The %s command failed (%d).\n", what.c_str(), rc);
  return 4;
}

int listDirectory(const Instance& in) {
  std::vector<qx7::DbDirEntry> dir;
  qx7::readDbDir(in.owner.home, dir);
  printf("# qx7 system database directory: instance=%s entries=%zu\n", in.name.c_str(), dir.size());
  for (const auto& d : dir)
    printf("alias=%s\tdatabase=%s\ttype=%s\tpath=%s\tnode=%s\tauthentication=%s\tcomment=%s\n", d.alias.c_str(),
           d.dbname.c_str(), d.type.c_str(), d.type == "remote" ? "" : d.path.c_str(), d.node.c_str(),
           d.auth.c_str(), d.comment.c_str());
  return 0;
}

int finish(const ClpReply& rep) {
  fwrite(rep.output.data(), 1, rep.output.size(), stdout);
  return rep.exitCode;
}

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "/";
}

// Whether a word opens a command the session runs (SQL, commit, load...).
bool sessionCommand(const std::string& word) {
  static const char* const kVerbs[] = {"select", "values", "with",   "insert", "update",  "delete",  "create",
                                       "drop",   "alter",  "rename", "grant",  "revoke",  "comment", "lock",
                                       "declare", "set",   "call",   "commit", "rollback", "load",   "truncate",
                                       "explain"};
  if (!word.empty() && word[0] == '(') return true;
  for (const char* v : kVerbs)
    if (strcasecmp(word.c_str(), v) == 0) return true;
  return false;
}

// The session could not be used: nobody listens, or a process that is not
// this user's back end holds the session's name (nothing was sent to it).
int sessionFailed(SessionCall sc) {
  if (sc == SessionCall::Refused) {
    fprintf(stderr, "qx7: the session socket %s is held by a process that is not this user's session back end; "
                    "nothing was sent\n", sessionName().c_str());
    printf("QXL1035N The session is held by another process; the command was refused.\n");
    return 8;
  }
  fprintf(stderr, "qx7: the session back end cannot be started\n");
  return 8;
}

// connect to A [user U (passwordenv VAR | using PW)]
int connectCommand(const std::vector<std::string>& w) {
  if (w.size() < 3 || !is(w, 1, "to")) {
    fprintf(stderr, "qx7: usage: connect to <alias> user <user> passwordenv <variable>\n");
    return 8;
  }
  std::string user, password;
  if (w.size() > 3) {
    bool ok = w.size() == 7 && is(w, 3, "user") && (is(w, 5, "passwordenv") || is(w, 5, "using"));
    if (!ok) {
      fprintf(stderr, "qx7: usage: connect to <alias> user <user> passwordenv <variable>\n");
      return 8;
    }
    user = w[4];
    if (is(w, 5, "using")) {
      password = w[6];
    } else {
      const char* v = getenv(w[6].c_str());
      if (!v) {
        printf("QXL1033N The password variable \"%s\" is not set.\n", w[6].c_str());
        return 4;
      }
      password = v;
      // Not handed down to the back end or anything else: the original
      // environment block (what /proc shows) is cleared as well.
      std::memset(const_cast<char*>(v), 0, password.size());
      unsetenv(w[6].c_str());
    }
  }
  ClpRequest req{{"connect", cwd(), w[2], user, password}};
  ClpReply rep;
  SessionCall sc = sessionCall(req, rep);
  if (sc == SessionCall::NoSession) {
    if (!startSession(serveClp)) {
      fprintf(stderr, "qx7: the session back end cannot be started\n");
      return 8;
    }
    sc = sessionCall(req, rep);
  }
  if (sc != SessionCall::Done) return sessionFailed(sc);
  return finish(rep);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> w;
  for (int i = 1; i < argc; ++i) {
    std::istringstream in(argv[i]);
    std::string t;
    while (in >> t) w.push_back(t);
  }
  if (w.empty()) {
    fprintf(stderr, "qx7: usage: qx7 <command>\n");
    return 8;
  }
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) {
    fprintf(stderr, "qx7: %s\n", err.c_str());
    return 8;
  }
  if (is(w, 0, "list") && is(w, 1, "database") && is(w, 2, "directory") && w.size() == 3) return listDirectory(in);
  // catalog database D [as A] [at node N] [authentication server]
  if (is(w, 0, "catalog") && (is(w, 1, "database") || is(w, 1, "db")) && w.size() >= 3) {
    qx7::DbDirEntry e;
    e.dbname = w[2];
    e.alias = w[2];
    e.auth = "server";
    e.type = "indirect";
    size_t i = 3;
    for (; i < w.size(); i += 2) {
      if (is(w, i, "as") && i + 1 < w.size()) e.alias = w[i + 1];
      else if (is(w, i, "at") && is(w, i + 1, "node") && i + 2 < w.size()) e.node = w[i + 2], e.type = "remote", ++i;
      else if (is(w, i, "on") && i + 1 < w.size()) e.path = unquote(w[i + 1]);
      else if (is(w, i, "authentication") && i + 1 < w.size()) e.auth = upper(w[i + 1]) == "SERVER" ? "server" : "";
      else break;
    }
    if (i < w.size() || e.auth.empty()) {
      fprintf(stderr, "qx7: bad catalog command\n");
      return 8;
    }
    return report(addDbEntry(in, e), "CATALOG DATABASE");
  }
  if (is(w, 0, "uncatalog") && (is(w, 1, "database") || is(w, 1, "db")) && w.size() == 3)
    return report(removeDbEntry(in, w[2]), "UNCATALOG DATABASE");
  // catalog tcpip node N remote HOST server SERVICE
  if (is(w, 0, "catalog") && is(w, 1, "tcpip") && is(w, 2, "node") && w.size() == 8 && is(w, 4, "remote") &&
      is(w, 6, "server")) {
    qx7::NodeEntry n{w[3], "tcpip", "", w[5], w[7], ""};
    return report(addNode(in, n), "CATALOG TCPIP NODE");
  }
  if (is(w, 0, "uncatalog") && is(w, 1, "node") && w.size() == 3) return report(removeNode(in, w[2]), "UNCATALOG NODE");
  if (is(w, 0, "connect")) return connectCommand(w);
  ClpReply rep;
  if (is(w, 0, "terminate") && w.size() == 1) {
    SessionCall sc = sessionCall(ClpRequest{{"terminate"}}, rep);
    if (sc == SessionCall::Refused) return sessionFailed(sc);
    if (sc == SessionCall::NoSession) rep.output = "QXL0001I The TERMINATE command completed successfully.\n";
    return finish(rep);
  }
  // Everything else runs in the session: the words joined by blanks.
  std::string text;
  for (int i = 1; i < argc; ++i) text += (i > 1 ? " " : "") + std::string(argv[i]);
  SessionCall sc = sessionCall(ClpRequest{{"exec", cwd(), text}}, rep);
  if (sc == SessionCall::Refused) return sessionFailed(sc);
  if (sc == SessionCall::NoSession) {
    if (!sessionCommand(w[0])) {
      fprintf(stderr, "qx7: unknown command \"%s\"\n", w[0].c_str());
      return 8;
    }
    printf("QXL1024N A database connection does not exist.\n");
    return 4;
  }
  return finish(rep);
}
