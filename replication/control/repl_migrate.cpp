// The migration of an earlier release's replication setup, once, at
// start: the server's role read from the pending-migration marker, the
// older replica objects turned into contexts, groups, subentries,
// credentials and agreements with their progress carried over, the
// configuration entry rewritten without the marker, the global topology,
// and the stored credentials encrypted. The store's markers record each
// finished step; every step looks before it writes, so a start that fails
// part-way resumes where it stopped.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_migrate.h"
#include "replication/include/replica.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"

using repl::debug;

namespace repl {

// Copies the type and values, so the caller's strings may go away afterwards, and returns the
// object so that calls can be chained.
TextMods& TextMods::add(int op, const char* type, std::vector<std::string> values) {
  items_.push_back({op, type, std::move(values)});
  return *this;
}

// Builds the null-terminated array the LDAP calls expect, pointing into this object's own strings.
// It stays valid only until the next add or get or the end of the object, so it must be fetched
// after the last add.
LDAPMod** TextMods::get() {
  ptrs_.clear();
  mods_.clear();
  list_.clear();
  ptrs_.reserve(items_.size());
  mods_.reserve(items_.size());
  for (Item& it : items_) {
    std::vector<char*> p;
    for (std::string& v : it.values) p.push_back(v.data());
    p.push_back(nullptr);
    ptrs_.push_back(std::move(p));
    LDAPMod m{};
    m.mod_op = it.op;
    m.mod_type = it.type.data();
    // An attribute without values gets a null value list, which in a delete means the whole
    // attribute; updateReplConfigFile relies on it.
    m.mod_values = it.values.empty() ? nullptr : ptrs_.back().data();
    mods_.push_back(m);
  }
  // Addresses are taken in a second pass, when mods_ no longer grows and its elements can no
  // longer move.
  for (LDAPMod& m : mods_) list_.push_back(&m);
  list_.push_back(nullptr);
  return list_.data();
}

// Runs the search and keeps its result for the object's lifetime. A count without an entry array
// is set to 0, so loops over es never start on a null pointer.
Found::Found(const char* base, int scope, const char* filter, LDAPControl** ctrls, char** attrs)
    : res(slapi_search_internal(base, scope, filter, ctrls, attrs, 0)) {
  if (!res) return;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get(res, SLAPI_NENTRIES, &n);
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  if (!es || !es[0]) n = 0;
}

// The entries belong to the search result, so no pointer taken from es may be used once the Found
// is gone.
Found::~Found() { freeResult(res); }

// Takes over the result block, reads its code and frees it; the caller must not touch the block
// again. No block at all, or a code that cannot be read, counts as 1.
int resultOf(slapi_pblock* res) {
  if (!res) return 1;
  int rc = 1;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  freeResult(res);
  return rc;
}

// Passes back the search code, so callers can tell a missing base (32) from a base where nothing
// matched (0 with *n at 0). Only "dn" is asked for, since the entries are merely counted.
int countEntries(const char* base, int scope, const char* filter, int* n, LDAPControl** ctrls) {
  *n = 0;
  char dnOnly[] = "dn";
  char* attrs[] = {dnOnly, nullptr};
  Found f(base, scope, filter, ctrls, attrs);
  if (f.rc == 0) *n = f.entries();
  return f.rc;
}

// Lists the suffixes of the rdbm back ends only, known by be_first_rdbm or by their type; other
// back ends in the chain are passed over.
std::vector<std::string> directorySuffixes() {
  std::vector<std::string> out;
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (!be->be_first_rdbm && !(be->be_type && strcasecmp(be->be_type, "rdbm") == 0)) continue;
    for (char** s = be->be_suffix; s && *s; ++s) out.emplace_back(*s);
  }
  return out;
}

}  // namespace repl

namespace {

const char* const kMasterServerDn = "cn=Master Server, cn=configuration";
const char* const kCreated = "Created automatically by initial startup migration.";

// The type given must be the slot's real signature; the cast itself checks nothing.
template <typename F>
F word(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

// The store function of a slot on the back end of the calling thread, or
// 53 when the back end has none.
template <typename Fn, typename... A>
int storeCall(_Backend* be, SlapiFunc f, const char* name, A... args) {
  if (!be || !f) {
    debug("Error - replicationMigration: the back end has no %s function\n", name);
    return 53;
  }
  slapi_set_thread_backend(be);
  int rc = word<Fn>(f)(be, args...);
  if (rc) debug("Error - replicationMigration: %s failed, rc=%d\n", name, rc);
  return rc;
}

// The store's running flag at 3 for one write, restored after it.
class RunningFlag {
 public:
  // Both ends test for the store functions, so a back end without them simply runs unflagged. Keep
  // the object's scope around the write alone: the flag is restored when the scope ends, early
  // returns included.
  explicit RunningFlag(_Backend* be) : be_(be) {
    if (be_ && be_->be_set_running_flag) word<int (*)(_Backend*, int)>(be_->be_set_running_flag)(be_, 3);
  }
  ~RunningFlag() {
    if (be_ && be_->be_set_running_flag && be_->be_restore_running_flag)
      word<int (*)(_Backend*)>(be_->be_restore_running_flag)(be_);
  }
  // A copy would restore the flag a second time.
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  _Backend* be_;
};

// A DN or URL within its buffer's bound, or false with a debug line.
bool bounded(std::string* out, const std::string& value, size_t max, const char* what) {
  // The bound counts the terminator: a limit of 1000 admits 999 characters. *out is untouched when
  // the value is refused.
  if (value.size() >= max) {
    debug("Error - replicationMigration: the %s %s is too long\n", what, value.c_str());
    return false;
  }
  *out = value;
  return true;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Adds dn unless a base search with filter finds an entry; 0 when it is
// there afterwards.
int ensureEntry(_Backend* be, const std::string& dn, const char* filter, repl::TextMods& mods) {
  int n = 0;
  // A missing entry (32) and an entry of another class both lead to the add; any other search
  // error ends the call before something is written. This look first is what lets a repeated
  // migration pass over the entries it already made.
  int rc = repl::countEntries(dn.c_str(), 0, filter, &n);
  if (rc != 0 && rc != 32) return rc;
  if (rc == 0 && n > 0) return 0;
  RunningFlag flag(be);
  rc = repl::resultOf(slapi_add_internal(dn.c_str(), mods.get(), nullptr, 0));
  if (rc) debug("Error - replicationMigration: add of %s failed, rc=%d\n", dn.c_str(), rc);
  return rc;
}

// Suffixes that never hold a migrated topology (compared exactly).
bool passedOver(const char* s) {
  return strcmp(s, "CN=LOCALHOST") == 0 || strcmp(s, "CN=SCHEMA") == 0 || strcmp(s, "CN=ORVPOLICIES") == 0 ||
         strcmp(s, "CN=PWDPOLICY") == 0;
}

}  // namespace

// Reads the store's marker for dn into *done, which becomes 0 when the call fails; check the
// return code before trusting it. For CN=LOCALHOST, replicationMigration takes 0 as not begun and
// 60 as complete.
int checkReplicationMigrationComplete(_Backend* be, const char* dn, int* done) {
  int32_t state = 0;
  int rc = storeCall<int (*)(_Backend*, const char*, int32_t*)>(be, be ? be->be_repl_check_migration_complete : nullptr,
                                                                "be_repl_check_migration_complete", dn, &state);
  *done = state;
  return rc;
}

int updateReplicationMigrationSuffix(_Backend* be, const char* dn) {
  return storeCall<int (*)(_Backend*, const char*)>(be, be ? be->be_repl_update_migration_suffix : nullptr,
                                                    "be_repl_update_migration_suffix", dn);
}

int migrateStatusTableForReplica(_Backend* be, char* agreementDn, char* replicaObjectDn, char* url) {
  return storeCall<int (*)(_Backend*, const char*, const char*, const char*)>(
      be, be ? be->be_repl_migrate_status_tables : nullptr, "be_repl_migrate_status_tables", agreementDn,
      replicaObjectDn, url);
}

int migrateChangeTable(_Backend* be, int numSuffixes) {
  return storeCall<int (*)(_Backend*, int)>(be, be ? be->be_repl_migrate_change_table : nullptr,
                                            "be_repl_migrate_change_table", numSuffixes);
}

// Version 1 means the pending-migration marker is there, version 2 that nothing is left to
// migrate. The role is 1 for replica, 2 for peer and 3 for master; without a marker it is 3. A
// marker that is empty, lacks "4.1" or names no role gives 53, which stops the migration.
int getServerType(int* serverType, int* serverVersion) {
  char info[] = "orv-slapdMigrationInfo";
  char* attrs[] = {info, nullptr};
  std::string value;
  {
    repl::Found f(kMasterServerDn, 0, "objectclass=orv-slapdPendingMigration", nullptr, attrs);
    if (f.rc != 0 && f.rc != 32) return f.rc;
    if (f.rc == 32 || f.entries() == 0) {
      *serverVersion = 2;
      *serverType = 3;
      return 0;
    }
    const char* v = repl::firstValue(attr_find(f.es[0], info, 0, nullptr));
    // Copied and put in upper case before the search result is freed at the end of this block, so
    // the role may be written in either case.
    value = upper(v ? v : "");
  }
  *serverVersion = 1;
  if (value.empty()) {
    slapi_printmessage(5, 8, 13);
    return 53;
  }
  if (value.find("4.1") == std::string::npos) {
    slapi_printmessage(5, 8, 49);
    return 53;
  }
  const char* roles[] = {"REPLICA", "PEER", "MASTER"};
  // The first match in table order wins, not the first in the text: a value with both REPLICA and
  // MASTER gives 1.
  for (int i = 0; i < 3; ++i)
    if (value.find(roles[i]) != std::string::npos) {
      *serverType = i + 1;
      return 0;
    }
  slapi_printmessage(5, 8, 50);
  return 53;
}

// The kinds are the case labels of the switch in addTopologyForMaster, so a new row here needs a
// case there. Names compare without regard to case; an unknown name returns 1 and that attribute
// is skipped.
int get_ReplicaObject_AttrType(char* name, int* kind) {
  static const struct {
    const char* name;
    int kind;
  } kTypes[] = {{"REPLICAHOST", 1},      {"REPLICAPORT", 2},         {"REPLICABINDMETHOD", 4},
                {"REPLICAUSESSL", 8},    {"REPLICACREDENTIALS", 32}, {"REPLICABINDDN", 64}};
  if (!name) return 1;
  for (const auto& t : kTypes)
    if (strcasecmp(name, t.name) == 0) {
      *kind = t.kind;
      return 0;
    }
  return 1;
}

// Works from parent to child, as an entry cannot be added below a missing one: first the context
// class on the suffix, then the default group, then this server's subentry. The suffix entry
// itself must exist, or the first search's code is returned.
int addTopologyForReplica(_Backend* be, char* suffix, int serverType) {
  int n = 0;
  int rc = repl::countEntries(suffix, 0, "objectclass=ORV-REPLICATIONCONTEXT", &n);
  if (rc) return rc;
  if (n == 0) {
    repl::TextMods mods;
    mods.add(LDAP_MOD_ADD, "objectclass", {"orv-replicationContext"});
    RunningFlag flag(be);
    if ((rc = repl::resultOf(slapi_modify_internal(suffix, mods.get(), nullptr, 0)))) {
      debug("Error - addTopologyForReplica: the context class could not be added to %s, rc=%d\n", suffix, rc);
      return rc;
    }
  }
  std::string group;
  if (!bounded(&group, std::string("ORV-REPLICAGROUP=DEFAULT,") + suffix, 1000, "group DN")) return 1;
  {
    repl::TextMods mods;
    mods.add(LDAP_MOD_ADD, "objectclass", {"top", "orv-replicaGroup"})
        .add(LDAP_MOD_ADD, "orv-replicaGroup", {"default"})
        .add(LDAP_MOD_ADD, "description", {kCreated})
        .add(LDAP_MOD_ADD, "entryOwner", {std::string("access-id:") + (be->be_root_dn ? be->be_root_dn : "")})
        .add(LDAP_MOD_ADD, "aclentry", {"group:cn=anybody"})
        .add(LDAP_MOD_ADD, "ownerPropagate", {"TRUE"})
        .add(LDAP_MOD_ADD, "aclPropagate", {"TRUE"});
    if ((rc = ensureEntry(be, group, "orv-replicaGroup=default", mods))) return rc;
  }
  const std::string id = g_serverId ? g_serverId : "";
  std::string sub;
  if (!bounded(&sub, "ORV-REPLICASERVERID=" + id + "," + group, 1000, "subentry DN")) return 1;
  int found = 0;
  rc = repl::countEntries(sub.c_str(), 0, "objectclass=orv-replicaSubentry", &found);
  if (rc != 0 && rc != 32) return rc;
  if (rc == 0 && found > 0) return 0;
  char* host = slapi_get_hostname();
  if (!host) return 90;
  repl::TextMods mods;
  // Only role 1, the replica, is entered as no master; peers (2) and masters (3) both get TRUE.
  mods.add(LDAP_MOD_ADD, "objectclass", {"top", "orv-replicaSubentry"})
      .add(LDAP_MOD_ADD, "cn", {host})
      .add(LDAP_MOD_ADD, "orv-replicaServerId", {id})
      .add(LDAP_MOD_ADD, "orv-replicationServerIsMaster", {serverType == 1 ? "FALSE" : "TRUE"})
      .add(LDAP_MOD_ADD, "description", {kCreated});
  // The modifications hold their own copy of the name, so it can be freed before the add.
  free(host);
  return ensureEntry(be, sub, "objectclass=orv-replicaSubentry", mods);
}

// Turns each replicaObject into a credentials entry and an agreement, carries its progress over
// and deletes it last. If a step fails the old object is still there, so the next run finds it
// again and ensureEntry skips what was already added.
int addTopologyForMaster(_Backend* be, char* suffix) {
  repl::Found f("CN=LOCALHOST", 2, "objectclass=replicaObject");
  if (!f.res) {
    debug("Error - addTopologyForMaster: search for replicaObject entries failed\n");
    return 0;
  }
  int rc = f.rc;
  const std::string id = g_serverId ? g_serverId : "";
  for (int i = 0; rc == 0 && i < f.entries(); ++i) {
    entry* e = f.es[i];
    // These are the values for attributes the object lacks: plain ldap and the Simple method.
    // Declared inside the loop, they start afresh for each object.
    std::string scheme = "ldap://", method = "Simple", host, port, credentials, bindDn;
    const std::string objectDn = e->e_dn ? e->e_dn : "";
    for (attr* a = e->e_attrs; a; a = a->a_next) {
      int kind = 0;
      const char* v = repl::firstValue(a);
      if (!v || get_ReplicaObject_AttrType(a->a_type, &kind) != 0) continue;
      switch (kind) {
        case 1: host = v; break;
        case 2: port = v; break;
        case 4: method = v; break;
        case 8:
          // Only the exact value "TRUE" in capitals selects ldaps.
          if (strcmp(v, "TRUE") == 0) scheme = "ldaps://";
          break;
        case 32: credentials = v; break;
        case 64: bindDn = v; break;
      }
    }
    // The container is the parent of every credentials entry below, so it is looked for once,
    // before the first of them is added.
    if (i == 0) {
      int found = 0;
      rc = repl::countEntries("CN=LOCALHOST", 1, "(&(objectclass=container)(cn=replicaCredentials))", &found);
      if (rc == 32) rc = 0;
      if (rc == 0 && found == 0) {
        repl::TextMods mods;
        mods.add(LDAP_MOD_ADD, "objectclass", {"top", "container"}).add(LDAP_MOD_ADD, "cn", {"replicaCredentials"});
        RunningFlag flag(be);
        rc = repl::resultOf(slapi_add_internal("cn=replicaCredentials,cn=localhost", mods.get(), nullptr, 0));
      }
      if (rc) break;
    }
    std::string hostPort, credDn, url, agmtDn;
    if (!bounded(&hostPort, host + ":" + port, 111, "host and port") ||
        !bounded(&credDn, "CN=" + upper(hostPort) + ",CN=REPLICACREDENTIALS,CN=LOCALHOST", 1000, "credential DN") ||
        !bounded(&url, scheme + host + ":" + port, 121, "URL") ||
        !bounded(&agmtDn, "CN=" + upper(hostPort) + ",ORV-REPLICASERVERID=" + id + ",ORV-REPLICAGROUP=DEFAULT," + suffix,
                 1000, "agreement DN")) {
      rc = 1;
      break;
    }
    // Only the exact method "GSSAPI" gives Kerberos credentials; every other value is treated as
    // simple.
    const bool gssapi = method == "GSSAPI";
    const char* credClass = gssapi ? "orv-replicationCredentialsKerberos" : "orv-replicationCredentialsSimple";
    {
      repl::TextMods mods;
      mods.add(LDAP_MOD_ADD, "objectclass", {"top", "orv-replicationCredentials", credClass})
          .add(LDAP_MOD_ADD, "cn", {hostPort})
          .add(LDAP_MOD_ADD, "description", {kCreated});
      // A bind DN or password the old object lacked is left out rather than written as an empty
      // value.
      if (!bindDn.empty()) mods.add(LDAP_MOD_ADD, "replicaBindDN", {bindDn});
      if (!credentials.empty()) mods.add(LDAP_MOD_ADD, "replicaCredentials", {credentials});
      if ((rc = ensureEntry(be, credDn, (std::string("objectclass=") + credClass).c_str(), mods))) break;
    }
    {
      repl::TextMods mods;
      // The agreement is added on hold, and the consumer's identifier, which the old object does
      // not give, is entered as "unknown".
      mods.add(LDAP_MOD_ADD, "objectclass", {"top", "orv-replicationAgreement"})
          .add(LDAP_MOD_ADD, "cn", {hostPort})
          .add(LDAP_MOD_ADD, "description", {kCreated})
          .add(LDAP_MOD_ADD, "orv-replicaConsumerId", {"unknown"})
          .add(LDAP_MOD_ADD, "orv-replicaURL", {url})
          .add(LDAP_MOD_ADD, "orv-replicaCredentialsDN", {credDn})
          .add(LDAP_MOD_ADD, "orv-replicationOnHold", {"TRUE"});
      if ((rc = ensureEntry(be, agmtDn, "objectclass=orv-replicationAgreement", mods))) break;
    }
    if ((rc = migrateStatusTableForReplica(be, agmtDn.data(), const_cast<char*>(objectDn.c_str()), url.data())))
      break;
    // Only now that its agreement and progress are in place.
    RunningFlag flag(be);
    if ((rc = repl::resultOf(slapi_delete_internal(objectDn.c_str(), nullptr, 0))))
      debug("Error - addTopologyForMaster: delete of %s failed, rc=%d\n", objectDn.c_str(), rc);
  }
  return rc == 32 ? 0 : rc;
}

// Rewrites the master server entry so that it no longer has the pending-migration class; from then
// on getServerType reports version 2. No such entry means nothing to do and returns 0.
int updateReplConfigFile(_Backend*) {
  // Kept outside the search block: the names are copied into it, so the modify can run after the
  // search result is freed.
  repl::TextMods mods;
  {
    repl::Found f(kMasterServerDn, 0, "objectclass=orv-slapdReplication");
    if (f.rc == 32 || (f.rc == 0 && f.entries() == 0)) return 0;
    if (f.rc) return f.rc;
  // One modify in place: the object classes replaced, every attribute but
  // the four kept removed. The entry is never missing half-way.
    static const char* const kKept[] = {"cn", "orv-slapdMasterDN", "orv-slapdMasterPW", "orv-slapdMasterReferral"};
    mods.add(LDAP_MOD_REPLACE, "objectclass", {"top", "orv-slapdConfigEntry", "orv-slapdReplication"});
    for (attr* a = f.es[0]->e_attrs; a; a = a->a_next) {
      bool keep = strcasecmp(a->a_type, "objectclass") == 0;
      for (const char* k : kKept) keep = keep || strcasecmp(a->a_type, k) == 0;
      if (!keep) mods.add(LDAP_MOD_DELETE, a->a_type, {});
    }
  }
  const int rc = repl::resultOf(slapi_modify_internal(kMasterServerDn, mods.get(), nullptr, 0));
  if (rc) debug("Error - updateReplConfigFile: modify of %s failed, rc=%d\n", kMasterServerDn, rc);
  return rc;
}

// Looks below every rdbm suffix for credentials still held in clear and has the store write them
// again. A suffix without an entry is passed over; the first failed search or modify ends the run
// with its code.
int searchToEncryptEntries() {
  const char* filter =
      "(|(objectclass=orv-replicationCredentialsSimple)(objectclass=orv-replicationCredentialsKerberos)"
      "(objectclass=orv-replicationCredentialsExternal))";
  for (const std::string& suffix : repl::directorySuffixes()) {
    repl::Found f(suffix.c_str(), 2, filter);
    int rc = f.rc == 32 ? 0 : f.rc;
    entry** es = f.es;
    for (int i = 0; rc == 0 && i < f.entries(); ++i) {
      for (attr* a = es[i]->e_attrs; rc == 0 && a; a = a->a_next) {
        if (strcasecmp(a->a_type, "replicaCredentials") != 0 && strcasecmp(a->a_type, "orv-replicaKeypwd") != 0)
          continue;
        if (!a->a_vals || !a->a_vals[0] || !a->a_vals[0]->bv_val) continue;
        const berval* v = a->a_vals[0];
        // An encoded value is written back unchanged: nothing to write.
        // (The store hands secrets to internal reads decoded; a value it
        // keeps encoded then reads as clear and is written once more, and
        // the store encrypts it again.)
        if (check_format(v->bv_val, static_cast<unsigned>(v->bv_len)) != PWD_FORMAT_CLEAR) continue;
        char* out = nullptr;
        // A trial only: the encrypted text is thrown away. A value that cannot be encrypted is
        // reported and left as it is, and the search goes on.
        const int len =
            format_password(PWD_FORMAT_AES256, nullptr, g_DirKeyData, v->bv_val, static_cast<int>(v->bv_len), &out);
        if (len <= 0 || !out) {
          debug("Error - searchToEncryptEntries: format_password encrypted nothing for entry %s!\n",
                es[i]->e_dn ? es[i]->e_dn : "");
          free(out);
          continue;
        }
        free(out);
        // The store encrypts replication credentials as it writes them and
        // takes no encrypted value from an internal request: it gets the
        // clear one to encrypt.
        repl::TextMods mods;
        mods.add(LDAP_MOD_REPLACE, a->a_type, {std::string(v->bv_val, v->bv_len)});
        rc = repl::resultOf(slapi_modify_internal(es[i]->e_dn, mods.get(), nullptr, 0));
      }
    }
    if (rc) return rc;
  }
  return 0;
}

// Drives the whole migration from the state stored for CN=LOCALHOST: 60 ends it at once, 0 runs
// everything, and any other value goes straight to the global topology and the encryption.
int replicationMigration(_Backend* be) {
  if (!be) return 1;
  int done = 0;
  int rc = checkReplicationMigrationComplete(be, "CN=LOCALHOST", &done);
  if (rc) return rc;
  if (done == 60) {
    debug("replicationMigration: exiting, already complete.\n");
    return 0;
  }
  // The topology entries it writes are the plug-in's own: the checks on
  // updates of replication entries let them through.
  repl::OwnUpdate own;
  // Writable for the migration's own writes, read-only again on every way
  // out.
  struct ReadOnly {
    _Backend* be;
    int saved;
    // A destructor does the restoring, so the many early returns below cannot leave the back end
    // writable.
    ~ReadOnly() { be->be_readonly = saved; }
  } readOnly{be, be->be_readonly};
  be->be_readonly = 0;
  if (done == 0) {
    int serverType = 3, serverVersion = 2;
    if ((rc = getServerType(&serverType, &serverVersion))) return rc;
    // An import cannot migrate old objects, so it is refused with 53 while a marker is pending.
    // Otherwise it returns 0 without writing any mark, and the next ordinary start still does the
    // remaining steps.
    if (be->be_caller == BE_CALLER_LDIF_IMPORT) {
      if (serverVersion == 1) {
        slapi_printmessage(5, 1, 11);
        debug(
            "Error - replicationMigration: DSA is unwilling to perform. Initial server startup has not been done. "
            "Start the server to complete migration and then try the request again.\n");
        return 53;
      }
      debug("replicationMigration: exiting, ldifimport allowed without initial startup following fresh 5.1 install.\n");
      return 0;
    }
    if (serverVersion == 1) {
      slapi_printmessage(5, 2, 12);
      for (char** s = be->be_suffix; s && *s; ++s) {
        if (passedOver(*s)) continue;
        int suffixDone = 0;
        if ((rc = checkReplicationMigrationComplete(be, *s, &suffixDone))) return rc;
        // A suffix finished by an earlier, interrupted start is not done again.
        if (suffixDone != 0) continue;
        int objects = 0;
        rc = repl::countEntries("cn=localhost", 2, "objectclass=REPLICAOBJECT", &objects);
        if (rc == 32) rc = 0;
        if (rc) return rc;
        // A replica gets its topology even without replicaObject entries; a peer or master gets
        // one only if it has some. A master with none just has its suffix marked.
        if (serverType == 1 || objects > 0) {
          if ((rc = addTopologyForReplica(be, *s, serverType))) return rc;
          if (serverType != 1 && objects > 0 && (rc = addTopologyForMaster(be, *s))) return rc;
        }
        // Marked only after its topology is in place, so a suffix that failed is tried again.
        if ((rc = updateReplicationMigrationSuffix(be, *s))) return rc;
      }
      // Must follow the loop: it removes the marker, and a start resumed without it would see
      // version 2 and skip the suffixes still to be done.
      if ((rc = updateReplConfigFile(be))) return rc;
    }
    if ((rc = updateReplicationMigrationSuffix(be, "CN=LOCALHOST"))) return rc;
  }
  // Outside the block above, so it also runs on a fresh install and on a start that resumes after
  // the suffixes were finished.
  if ((rc = createGlobalReplicationTopology())) return rc;
  // The credentials before the finishing stamp: after it nothing would
  // retry a failed encryption, and the encryption may run again.
  if ((rc = searchToEncryptEntries())) return rc;
  rc = updateReplicationMigrationSuffix(be, "CN=ORVPOLICIES");
  debug("replicationMigration: exiting, rc=%d\n", rc);
  return rc;
}
