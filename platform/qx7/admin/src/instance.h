/*
 * instance.h - database instances: one PostgreSQL cluster each, owned and
 * run by the OS user of the instance's name, in HOME/qxhome.
 *
 *   qxhome/cfg/instance.conf   owner=, uid=, gid=, fenced=, port= (private port)
 *   qxhome/cfg/dbm.cfg         manager configuration, NAME=value
 *   qxhome/cfg/registry        registry, NAME=value
 *   qxhome/cfg/adm.pgpass      password file of the internal role (0600)
 *   qxhome/data/               the cluster; data/qx7.conf holds the port
 *                              and listen addresses of the next start
 *   qxhome/run/                socket directory and instance.state
 *   qxhome/log/server.log
 * INSTALL/cfg/instances lists the instances (name<TAB>home).
 */
#ifndef QX7ADMIN_INSTANCE_H
#define QX7ADMIN_INSTANCE_H

#include <libpq-fe.h>

#include <map>
#include <string>
#include <vector>

#include "platform/qx7/admin/src/osrun.h"

namespace qx7adm {

struct Instance {
  std::string name;
  Owner owner;
  std::string qxhome;  // owner's home + "/qxhome"
  int port = 0;        // private port
};

// The instance of that name (registered or not); false when no such user.
bool loadInstance(const std::string& name, Instance& out, std::string& err);
// The instance named by QX7INSTANCE.
bool currentInstance(Instance& out, std::string& err);
// Registered instance names, in registration order.
std::vector<std::string> listInstances();

// A PostgreSQL program: INSTALL/cfg/qx7.conf's pgbindir, else the newest
// /usr/lib/postgresql/*/bin.
std::string pgProgram(const std::string& name);

// NAME=value files of the instance (dbm.cfg, registry).
std::map<std::string, std::string> readSettings(const std::string& path);
bool writeSettings(const Instance& in, const std::string& path, const std::map<std::string, std::string>& s);

// The postmaster's pid when the cluster runs, else 0.
long runningPid(const Instance& in);
// Whether the running cluster is shutting down (it refuses new connections).
bool shuttingDown(const Instance& in);

// Create and drop (root only); 0 or a reason in err.
bool createInstance(const std::string& name, const std::string& fencedUser, std::string& err);
bool dropInstance(const std::string& name, bool force, std::string& err);

// 0, -1026 (already running), -9010, -9014 (failed, or shutting down).
int startInstance(const Instance& in, std::string& err);
// 0, -1032 (not running), -9010, -9015 (clients connected: a normal stop
// is not begun, the instance goes on serving).
int stopInstance(const Instance& in, bool force, std::string& err);

// The internal connection (role qx7adm, password file) to a database of
// the instance; null with err on failure, *stopped when not running.
PGconn* internalConnect(const Instance& in, const std::string& dbname, std::string& err,
                        bool* stopped = nullptr);
// Runs one statement with bound text parameters; the result, for the
// caller to clear (null only when memory ran out).
PGresult* execParams(PGconn* c, const std::string& sql, const std::vector<std::string>& params);
// Runs one statement with bound text parameters; false with err.
bool exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params, std::string& err,
          std::string* sqlstate = nullptr);
// The first column of the first row ("" when none or null).
bool queryValue(PGconn* c, const std::string& sql, const std::vector<std::string>& params, std::string& value,
                std::string& err);
// Quotes an identifier for SQL text.
std::string quoteIdent(const std::string& s);

}  // namespace qx7adm

#endif
