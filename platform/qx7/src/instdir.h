/*
 * instdir.h - the instance's own catalog files: where SQLConnect finds a
 * database by its alias.
 *
 * Layout (the administrative programs write these files, libqx7 reads them):
 *   INSTALL            = ($WEV_LDAP_HOME or /opt/ORV/ldap/V6.0) + "/qx7"
 *   INSTALL/cfg/instances       name<TAB>home, one instance a line
 *   HOME/qxhome/cfg/dbdir       ALIAS DBNAME TYPE NODE PATH AUTH CODEPAGE COMMENT
 *                               (TYPE "indirect": this instance; "remote": at NODE)
 *   HOME/qxhome/cfg/nodes       NAME local INSTANCE
 *                               NAME tcpip HOST SERVICE COMMENT
 *   HOME/qxhome/run/instance.state   port=N, socket=DIR, pid=N (one a line)
 * Fields are separated by tabs; names compare without regard to case;
 * lines that are empty or start with '#' are skipped. The current instance
 * is QX7INSTANCE; an instance not listed in INSTALL/cfg/instances has the
 * home directory of the user of its name. A name that is no alias is
 * taken as the name of a database of the current instance.
 */
#ifndef QX7_INSTDIR_H
#define QX7_INSTDIR_H

#include <string>
#include <vector>

namespace qx7 {

std::string installPath();
bool validInstanceName(const std::string& name);
// QX7INSTANCE, checked as a name.
bool currentInstance(std::string& name);
bool instanceHome(const std::string& instance, std::string& home);

struct DbDirEntry {
  std::string alias, dbname, type, node, path, auth, codepage, comment;
};
bool readDbDir(const std::string& home, std::vector<DbDirEntry>& out);

struct NodeEntry {
  std::string name, protocol, instance, host, service, comment;
};
bool readNodes(const std::string& home, std::vector<NodeEntry>& out);

struct InstanceState {
  std::string port;
  std::string socketDir;
  long pid = 0;
};
bool readInstanceState(const std::string& home, InstanceState& out);

// Where a catalogued database lives.
struct DbTarget {
  std::string host;      // a socket directory or a host name
  std::string port;
  std::string dbname;
  std::string instance;  // the instance serving it
  std::string home;      // that instance's home, when local
  bool tcp = false;
};
enum class Resolve { Ok, NoInstance, UnknownAlias, UnknownNode, NotStarted, BadService };
Resolve resolveDatabase(const std::string& alias, DbTarget& out, std::string& detail);

// How a connection to `target` logs in as `user`. No user: the identity of
// the process (root acts as the instance owner), through the instance's
// internal connection where its password file is readable, the session
// then switched to that role. Every connection made for one CLI
// connection (SQLConnect, the load's own) logs in this way.
struct Login {
  std::string role;         // the role libpq logs in as
  std::string passfile;     // the internal connection's password file, or ""
  std::string sessionRole;  // the role the session switches to, or ""
};
Login loginFor(const DbTarget& target, const std::string& user);
// The statement that switches the session to login.sessionRole ("" none).
std::string sessionRoleSql(const Login& login);

}  // namespace qx7

#endif
