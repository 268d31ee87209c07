// repl_migrate.h - the migration of an earlier release's replication setup
// at start and the global replication topology below the policy container.
#ifndef WEV_REPLICATION_REPL_MIGRATE_H
#define WEV_REPLICATION_REPL_MIGRATE_H

#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"

extern "C" {
WEV_EXPORT int createGlobalReplicationTopology();
}

// Store wrappers: 53 when the back end lacks the function.
WEV_EXPORT int checkReplicationMigrationComplete(_Backend* be, const char* dn, int* done);
WEV_EXPORT int updateReplicationMigrationSuffix(_Backend* be, const char* dn);
WEV_EXPORT int migrateStatusTableForReplica(_Backend* be, char* agreementDn, char* replicaObjectDn, char* url);
WEV_EXPORT int migrateChangeTable(_Backend* be, int numSuffixes);

// serverType 1 replica, 2 peer, 3 master; serverVersion 1 a pending
// migration, 2 none. 0 or 53 (a marker value that names no release or no
// role), or the search's result.
WEV_EXPORT int getServerType(int* serverType, int* serverVersion);
WEV_EXPORT int addTopologyForReplica(_Backend* be, char* suffix, int serverType);
WEV_EXPORT int addTopologyForMaster(_Backend* be, char* suffix);
// 0 and the kind of an older replica object's attribute, 1 for another.
WEV_EXPORT int get_ReplicaObject_AttrType(char* name, int* kind);
WEV_EXPORT int updateReplConfigFile(_Backend* be);
WEV_EXPORT int searchToEncryptEntries();

WEV_EXPORT int create_global_replication_context();
WEV_EXPORT int create_global_replication_group();
WEV_EXPORT int create_global_replication_subentry();
WEV_EXPORT int duplicate_replication_agreements();
WEV_EXPORT int create_global_agreements(const char* subentryDn);
WEV_EXPORT int add_replication_agreement(const char* dn, LDAPMod** mods);
WEV_EXPORT int merge_attribute_in_entry(entry* e, const char* name, const char* value);

namespace repl {

// A modification list of text values built in place; the strings live
// as long as the list.
class TextMods {
 public:
  TextMods& add(int op, const char* type, std::vector<std::string> values);
  LDAPMod** get();

 private:
  struct Item {
    int op;
    std::string type;
    std::vector<std::string> values;
  };
  std::vector<Item> items_;
  std::vector<std::vector<char*>> ptrs_;
  std::vector<LDAPMod> mods_;
  std::vector<LDAPMod*> list_;
};

// An internal search and its outcome, freed with it: rc 1 without a
// result block; entries n with at least one entry delivered.
struct Found {
  Found(const char* base, int scope, const char* filter, LDAPControl** ctrls = nullptr, char** attrs = nullptr);
  ~Found();
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;
  int entries() const { return es ? n : 0; }
  slapi_pblock* res = nullptr;
  int rc = 1;
  int n = 0;
  entry** es = nullptr;
};

// The result code of an internal operation's block (1 without one); the
// block is freed.
int resultOf(slapi_pblock* res);
// How many entries a search finds (*n) and its code; 32 is a code here.
int countEntries(const char* base, int scope, const char* filter, int* n, LDAPControl** ctrls = nullptr);
// The searched suffixes of every store back end: the whole directory.
std::vector<std::string> directorySuffixes();

}  // namespace repl

#endif
