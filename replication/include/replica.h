/*
 * replica.h - libreplica, the replication plug-in: its records (contexts,
 * agreements, thread records), the configuration, the error log and the
 * functions the host and the plug-in's own parts call.
 *
 * The contexts hang on the back end's ReplInfoCB, one chain per RDN count;
 * records are never unlinked or freed while the process runs (a deleted
 * one is marked), so pointers held by other threads stay valid. Entry IDs
 * and counts are 32-bit, as the store keeps them.
 */
#ifndef WEV_REPLICATION_REPLICA_H
#define WEV_REPLICATION_REPLICA_H

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "include/wev_export.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_globals.h"
#include "store/repltables/include/repl_tables.h"

typedef struct ldap LDAP;
struct replAgmt;
class ReplSchedule;
class ReplFilteredTypes;
struct ReplAgent;
class replChangeDataCache;

// One change identifier of an agreement's update queue.
struct replQueueNode {
  uint32_t changeId;
  replQueueNode* next;
};

struct replCtxt {
  char* name;
  uint32_t eid;
  int deleted;
  int type;           // 0 master, 1 read-only
  char* serverId;
  int isSupplier;
  int rdnCount;
  int quiesceState;   // 0, 2 quiesced
  char* referralUrls;
  char* subtreeDn;
  int numSubentries;
  replAgmt* agreements;
  int numAgreements;
  replCtxt* next;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int isGateway;
  char* changeTableName;
  uint32_t nextChangeId;
  replChangeDataCache* changeDataCache;
  // Change IDs taken whose transaction has not ended (under mutex): an
  // agent never passes the lowest of them.
  std::multiset<uint32_t>* inFlight;
  // Times a change ID left flight (under mutex); the agents' waits for
  // pending changes end when it moves.
  uint32_t settled;
};

enum { REPL_MAX_CONNECTIONS = 32 };

struct replAgmt {
  char* ra_dn;
  uint32_t eid;
  int ra_deleted;     // 0 live, 1 deleted, 2 clean-up finished
  int state;
  char* ra_ctxt_dn;
  char* consumerId;
  char* ra_host;
  int port;
  LDAP* ld[REPL_MAX_CONNECTIONS];
  unsigned char needConnect[REPL_MAX_CONNECTIONS];
  int bindState[REPL_MAX_CONNECTIONS];
  char* bindDn;
  char* bindCredentials;
  int useSsl;
  char* keyFile;
  char* ra_keypwd;
  char* keyLabel;
  int bindMethod;     // 0 none, 1 simple, 2 Kerberos, 3 SASL EXTERNAL
  replAgmt* next;
  char* url;
  char* credentialsDn;
  char* scheduleDn;
  ReplSchedule* schedule;
  uint32_t lastChangeId;
  int lastResult;
  int previousResult;
  int bindFailures;
  int updateFailures;
  int updatesSent;
  int updatesSkipped;
  // Written by the agent's threads, read by the status and the clean-up.
  std::atomic<time_t> lastSendTime;
  time_t lastActivationTime;
  time_t lastFinishTime;
  time_t nextActivationTime;
  char* lastResultText;
  char* lastResultAdditional;
  char* changeLdif;
  unsigned char blocked;
  int onHold;
  uint32_t deletedAtChangeId;
  unsigned changed;
  unsigned excludedCapabilities;
  unsigned supportedCapabilities;
  ReplFilteredTypes* filter;
  replQueueNode* updateQueueHead;
  replQueueNode* updateQueueTail;
  pthread_mutex_t ra_mutex;
  pthread_cond_t cond;
  int waitingOn;
  std::atomic<unsigned char> checkConsumer;  // set by the connections' binds, read by the agent
  int loggedFailures;
  int method;
  int methodInForce;
  int consumerConnections;
  int connectionsInForce;
  unsigned char started;
  unsigned char cryptoMatched;
  int chunkSize;
  int readyLimit;
  replCtxt* ctxt;
  ReplAgent* agents[REPL_MAX_CONNECTIONS];
  uint32_t lastSentChangeId;
  int groupsInProgress;
  std::atomic<uint32_t> ra_statusID[REPL_MAX_CONNECTIONS];
  LDAPControl** bindControls;
  struct timeval searchTimeLimit;
  struct timeval updateTimeLimit;
  uint32_t ra_initial_statusID;
  // A wake-up not yet consumed by a wait of the agent (atomic word).
  int wakeMark;
  // Multi-threaded method (under ra_mutex): the change IDs handed to the
  // connections and not answered yet, and the highest handed out.
  std::set<uint32_t>* mtInFlight;
  uint32_t mtHighest;
  // Held by a connection's thread while it opens or binds its connection:
  // the agreement's session fields (bind failures, consumer kind, bind
  // controls) are shared by its connections.
  pthread_mutex_t connectMutex;
  // The last wait after a failed try on the consumer, in seconds (0: none
  // yet), and when it was set: doubled from one up to g_repl_retry_seconds,
  // back to none once a bind or an update succeeds. Under a lock of
  // replRetryDelay's own: the connections share them.
  int retryDelay;
  time_t retryStepAt;
  // lastChangeId moved on and not yet in the status row, and a thread
  // writing it (under ra_mutex; replSaveLastChangeId): the row is written
  // outside the mutex, by one thread at a time, with the newest value.
  unsigned char statusDirty;
  unsigned char statusWriting;
};

// Change marks of an agreement (replAgmt::changed).
enum {
  RA_CHANGED_CREDS = 0x1,
  RA_CHANGED_SCHEDULE = 0x2,
  RA_CHANGED_CONSUMERID = 0x4,
  RA_CHANGED_URL = 0x8,
  RA_CHANGED_ONHOLD = 0x10,
  RA_CHANGED_FILTER = 0x40,
  RA_CHANGED_GATEWAY = 0x80,
};

// An agent thread's record.
struct replThread {
  char eye[8];  // "LDAPTH  "
  int state;
  int kind;
  pthread_t tid;
  pthread_cond_t cond;
  int word;
  _Backend* be;
  replAgmt* agmt;
};

// ---- Exceptions ----
class ReplException {
 public:
  ReplException(const char* file, int line) : file_(file), line_(line) {}
  virtual ~ReplException() = default;
  virtual void printMessage();

 protected:
  const char* file_;
  int line_;
};
class ReplOutOfMemoryException : public ReplException {
 public:
  ReplOutOfMemoryException(const char* file, int line, const char* what) : ReplException(file, line), what_(what) {}
  void printMessage() override;

 private:
  const char* what_;
};
class ReplConfigException : public ReplException {
 public:
  ReplConfigException(const char* file, int line, const char* message)
      : ReplException(file, line), message_(message) {}
  void printMessage() override;

 private:
  const char* message_;
};
class ReplConfigEntryException : public ReplException {
 public:
  ReplConfigEntryException(const char* file, int line, const char* dn) : ReplException(file, line), dn_(dn) {}
  void printMessage() override;

 private:
  const char* dn_;
};
class ReplConfigAttrException : public ReplException {
 public:
  ReplConfigAttrException(const char* file, int line, const char* dn, const char* attribute)
      : ReplException(file, line), dn_(dn), attribute_(attribute) {}
  void printMessage() override;

 private:
  const char* dn_;
  const char* attribute_;
};
class ReplConfigFormatException : public ReplException {
 public:
  ReplConfigFormatException(const char* file, int line, const char* dn, const char* attribute, const char* value)
      : ReplException(file, line), dn_(dn), attribute_(attribute), value_(value) {}
  void printMessage() override;

 private:
  const char* dn_;
  const char* attribute_;
  const char* value_;
};
class ReplErrorLogException : public ReplException {
 public:
  ReplErrorLogException(const char* file, int line, const char* message, int code)
      : ReplException(file, line), message_(message), code_(code) {}
  void printMessage() override;
  int code() const { return code_; }

 private:
  const char* message_;
  int code_;
};

// ---- Configuration ----
class WEV_EXPORT ReplConfig {
 public:
  static const long VALUE_UNSET = -1;
  static const long VALUE_UNLIMITED = -2;
  static const long DEFAULT_REPL_CONTEXT_CACHE_SIZE = 100000;
  static const long DEFAULT_REPL_MAX_PENDING_CHANGES_DISPLAYED = 200;
  static const char* const REPL_CFG_ENTRY_FILTER;
  static const char* const REPL_CFG_LOG_FILTER;

  ReplConfig();
  ~ReplConfig();
  ReplConfig(const ReplConfig&) = delete;
  ReplConfig& operator=(const ReplConfig&) = delete;

  static ReplConfig* _instance;
  static void destroyInstance();

  bool isValid() const { return valid; }
  void show();
  bool resetConfiguredValue(const char* attribute, const char* value);

  // Each value read under the mutex.
  char* getLogFile();  // a copy (free), or null
  long getConflictMaxEntrySize();
  long getContextCacheSize();
  long getMaxErrors();
  long getMaxPendingChangesDisplayed();
  bool getSuspendAllAtStart();

 private:
  void read_entry(const char* dn, const char* filter);
  bool is_complete();

  char* logFile = nullptr;
  long conflictMaxEntrySize = VALUE_UNSET;
  long contextCacheSize = VALUE_UNSET;
  long maxErrors = VALUE_UNSET;
  long maxPendingChangesDisplayed = VALUE_UNSET;
  bool suspendAllAtStart = false;
  bool valid = false;
  bool mutexMade = false;
  pthread_mutex_t mutex;
};

// ---- Schedules ----
enum Replication_Event_Type { REPL_EVENT_IMMEDIATE = 0, REPL_EVENT_BATCH = 1 };
enum { REPL_WEEK_SECONDS = 604800 };

class ReplScheduleException : public ReplException {
 public:
  ReplScheduleException(const char* file, int line, const char* message) : ReplException(file, line), message_(message) {}
  void printMessage() override;

 private:
  const char* message_;
};
class ReplScheduleEntryException : public ReplException {
 public:
  ReplScheduleEntryException(const char* file, int line, const char* dn) : ReplException(file, line), dn_(dn) {}
  void printMessage() override;

 private:
  const char* dn_;
};
class ReplScheduleFormatException : public ReplException {
 public:
  ReplScheduleFormatException(const char* file, int line, const char* dn, const char* attribute, const char* value)
      : ReplException(file, line), dn_(dn), attribute_(attribute), value_(value) {}
  void printMessage() override;

 private:
  const char* dn_;
  const char* attribute_;
  const char* value_;
};

// One start of an immediate or a batch period at a second of the week
// (seconds since Sunday 00:00:00); time -1 when the value did not parse.
class WEV_EXPORT ReplEvent {
 public:
  ReplEvent(const char* dn, const char* type, const char* value, int day);  // throws
  ReplEvent(const ReplEvent& other);  // throws ReplOutOfMemoryException
  ReplEvent& operator=(const ReplEvent&) = delete;
  ~ReplEvent();
  void parse_time();   // throws ReplScheduleFormatException
  void convertTime();  // the day's times given in UTC, to local week time

  char* dn = nullptr;
  char* type = nullptr;
  char* value = nullptr;
  int day = 0;
  long time = -1;
  int batch = 0;
};

// A weekly schedule read from its entry and its seven daily entries; the
// events sorted by time. Used by one agent thread only.
class WEV_EXPORT ReplSchedule {
 public:
  explicit ReplSchedule(const char* weeklyDn);  // throws
  ~ReplSchedule();
  ReplSchedule(const ReplSchedule&) = delete;
  ReplSchedule& operator=(const ReplSchedule&) = delete;

  long timeUntil(Replication_Event_Type kind);
  long timeUntilAny();
  Replication_Event_Type inEffectNow();
  bool isBatchNow() { return inEffectNow() == REPL_EVENT_BATCH; }
  void displaySchedule();
  int read_weekly();
  int read_daily(int day);
  int eventCount() const { return static_cast<int>(events_.size()); }
  const ReplEvent* event(int i) const { return events_[static_cast<size_t>(i)]; }

  // The clock of the schedule's answers (time(3) unless a test sets it).
  static time_t (*clock)(time_t*);

 private:
  void release();

  char* weeklyDn_ = nullptr;
  char* dailyDn_[7] = {};
  std::vector<ReplEvent*> events_;
  long cachedNow_ = 0;
  long cachedTime_ = 0;
  Replication_Event_Type cachedType_ = REPL_EVENT_IMMEDIATE;
};

namespace repl {
// Now as local week time; the local zone's offset east of UTC (with the
// hour of daylight saving time when it is in force).
long seconds_this_week();
long difference_gmt();
}  // namespace repl

// ---- Change-data cache ----
// The parsed data of one change, shared by the agreements of its context.
struct replop_cache_entry_t {
  replop_cache_entry_t(uint32_t id, int readers, uint32_t size) : id(id), readers(readers), size(size) {}
  ~replop_cache_entry_t();
  replop_cache_entry_t(const replop_cache_entry_t&) = delete;
  replop_cache_entry_t& operator=(const replop_cache_entry_t&) = delete;

  uint32_t id;
  LDAPMod** mods = nullptr;
  LDAPControl** controls = nullptr;
  char* newrdn = nullptr;
  int deleteoldrdn = 0;
  char* newsuperior = nullptr;
  unsigned char loading = 1;  // the writing transaction or a load not ended
  unsigned char bad = 0;      // the load failed or the transaction rolled back
  int in_use = 1;             // holders: the transaction, the loader, agents between get_data and release
  int readers;                // agreements still to take it
  uint32_t size;              // bytes of change text
  replop_cache_entry_t* next = nullptr;  // the not-used list, oldest use first
  replop_cache_entry_t* prev = nullptr;
};

// One context's cache of parsed changes, bounded by bytes of change text.
// Only entries nobody holds (the not-used list) are evicted. The change
// hooks and the clean-up only try the mutex: recording a change never
// waits for an agent. Lock order: the context's mutex, then this one.
class WEV_EXPORT replChangeDataCache {
 public:
  replChangeDataCache(replCtxt* ctxt, uint32_t maxSize);
  ~replChangeDataCache();
  replChangeDataCache(const replChangeDataCache&) = delete;
  replChangeDataCache& operator=(const replChangeDataCache&) = delete;

  bool init_failed = false;

  int set_max_size(uint32_t maxSize);
  // The change hooks: 0 also when the change is not cached; 1 for a null
  // entry (add) or new RDN (modify DN).
  int add_add_change_entry(Connection* conn, uint32_t id, entry* e, uint32_t dataLen, LDAPControl** ctrls,
                           uint32_t ctrlLen, int flags);
  int add_delete_change_entry(Connection* conn, uint32_t id, uint32_t dataLen, LDAPControl** ctrls, uint32_t ctrlLen,
                              int flags);
  int add_modify_change_entry(Connection* conn, uint32_t id, LDAPMod* mods, uint32_t dataLen, LDAPControl** ctrls,
                              uint32_t ctrlLen, int flags);
  int add_modrdn_change_entry(Connection* conn, uint32_t id, const char* newrdn, int deleteoldrdn,
                              const char* newsuperior, uint32_t dataLen, LDAPControl** ctrls, uint32_t ctrlLen);
  // An agreement's use of a change: ro gets its parsed data (from the cache
  // or loaded from the store and parsed once for all); release gives it
  // back. 0 or 1.
  int get_data(_Backend* be, const replAgmt* ra, replOperation* ro);
  int release(replOperation* ro);
  // Removes the not-used entries up to id (the change-table clean-up).
  int done_with(uint32_t id);
  int db_xact_done(uint32_t id, bool rolledBack);

  uint32_t sizeInUse();
  uint32_t entryCount();
  bool contains(uint32_t id);

 private:
  template <typename Build>
  int addFromHook(Connection* conn, uint32_t id, uint32_t size, LDAPControl** ctrls, Build build);
  replop_cache_entry_t* locate(uint32_t id);
  bool can_start_loading(uint32_t n) const { return size_ == 0 || size_ + n < max_size_; }
  int make_room_for(replop_cache_entry_t* e);
  void remove_cache_entry(replop_cache_entry_t* e);
  void add_to_notused(replop_cache_entry_t* e);
  void remove_from_notused(replop_cache_entry_t* e);
  int store_db_xact_data(Connection* conn, uint32_t id);
  // An entry whose last holder let go: kept for the readers still to
  // come, or removed.
  void letGo(replop_cache_entry_t* e, bool keep);

  replCtxt* ctxt_;
  std::map<uint32_t, replop_cache_entry_t*> tree_;
  replop_cache_entry_t* notusedHead_ = nullptr;
  replop_cache_entry_t* notusedTail_ = nullptr;
  uint32_t max_size_;
  uint32_t size_ = 0;
  uint32_t count_ = 0;
  pthread_mutex_t mutex_;
  pthread_cond_t loaded_, room_;
};

// The pending-transaction record the hooks leave on the connection: the
// cached change awaiting its transaction's end, and the IDs in flight.
struct replTxnData {
  replCtxt* ctxt = nullptr;
  uint32_t id = 0;
  std::vector<std::pair<replCtxt*, uint32_t>> inFlight;
};

extern "C" {
// The store's report of the end of an update's transaction (slot -128).
WEV_EXPORT int _Repl_DB_Transaction_Done(Connection* conn, int rolledBack);
// A new context cache size for every live context of be (slot -129).
WEV_EXPORT int _Repl_Set_Context_Cache_Size(_Backend* be, unsigned long size);
}

// ---- Change capture ----
// The context's next change ID, in flight until the store reports its
// transaction's end (or the hook's insert fails); 0 when the context's
// mutex cannot be taken.
extern "C" WEV_EXPORT uint32_t get_next_change_ID(replCtxt* ctxt);
// The lowest change ID of the context above `above` still in flight, 0
// for none.
WEV_EXPORT uint32_t replCtxtFirstInFlight(replCtxt* ctxt, uint32_t above = 0);
// The change counter of the policy context, 0 without one.
extern "C" WEV_EXPORT unsigned long get_schema_level(_Backend* be);
// The IDs in flight of the connection's transaction leave flight.
void replSettleInFlight(Connection* conn);

extern "C" {
WEV_EXPORT int _AddAddChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int _AddDeleteChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int _AddModifyChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, LDAPMod* mods,
                                     entry* e);
WEV_EXPORT int _AddModRdnChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, int deleteOldRdn,
                                     const char* newRdn, const char* other, const char* newSuperior, entry* e);
WEV_EXPORT int _AddAddChangeEntryPre(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int _AddDeleteChangeEntryPre(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int _AddModifyChangeEntryPre(_Backend* be, Connection* conn, Operation* op, const char* dn, LDAPMod* mods,
                                        entry* e);
WEV_EXPORT int _AddAddChangeEntryPost(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int _AddDeleteChangeEntryPost(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int _AddModifyChangeEntryPost(_Backend* be, Connection* conn, Operation* op, const char* dn, LDAPMod* mods,
                                         entry* e);
WEV_EXPORT int _AddModRdnChangeEntryPost(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                         int deleteOldRdn, const char* newRdn, const char* newDn, entry* e);
WEV_EXPORT int _AddModRdnChangeEntryPre(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                        int deleteOldRdn, const char* newRdn, const char* newDn, entry* e);
}

// ---- Lost-and-found log ----
// The entry a conflict displaced appended to the configured file (slot
// -127): the characters written, -1 (missing argument or file name,
// unknown operation or action, entry not converted), -95 (not opened),
// -94 (not written, disk full).
extern "C" WEV_EXPORT int _LogLostAndFoundEntry(Connection* conn, Operation* op, int tag, entry* e, int action);
// The LDIF text of the supplier's "cn=crypto,cn=localhost" (free): 0, 1
// (not found), 90.
int get_supplier_encryto_entry(char** text);

// ---- Error log ----
class WEV_EXPORT ReplErrorLog {
 public:
  explicit ReplErrorLog(_Backend* be);  // throws ReplErrorLogException
  ~ReplErrorLog();
  ReplErrorLog(const ReplErrorLog&) = delete;
  ReplErrorLog& operator=(const ReplErrorLog&) = delete;

  static ReplErrorLog* _instance;
  static void destroyInstance();

  int logError(uint32_t agmtEid, replOperation* op, int rc);
  int relogError(replError* re, int rc);
  replError* retrieveLoggedError(uint32_t id, int* rc);
  int retrieveLoggedErrors(uint32_t agmtEid, uint32_t** ids, int expected);
  int countLoggedErrors(uint32_t agmtEid);
  bool removeLoggedError(uint32_t id, int* rc);
  int removeLoggedErrors(uint32_t agmtEid, int howMany, int* rc);
  uint32_t getNextID();
  void show();
  bool isValid() const { return valid; }

 private:
  uint32_t lastId = 0;  // first field: the store's initialisation writes it in place
  pthread_mutex_t mutex;
  bool mutexMade = false;
  _Backend* be = nullptr;
  bool valid = false;
};

WEV_EXPORT void set_current_time(char* buffer);

// ---- Recorded changes ----
// Frees a record (null: nothing) and its filtered data, never the parse
// results, which belong to the change-data cache or the retry.
WEV_EXPORT void freeReplOperation(replOperation* ro);
WEV_EXPORT void freeReplOperationList(replOperation* list);
// The controls (ManageDsaIT first) and the parse of the change data; 0,
// 80 for a change data that breaks the format (nothing kept), 90.
WEV_EXPORT int parseReplOperation(replOperation* ro);
WEV_EXPORT int create_controls(replOperation* ro);
WEV_EXPORT int parse_change_data(replOperation* ro);
// One value added to a modification list: it joins the last modification
// when newMod is false and type and operation (binary bit included) are
// the same, else a new modification. 0 or 90.
WEV_EXPORT int add_mod_op(LDAPMod*** mods, int op, int binary, const char* type, const char* value, int length,
                          bool newMod);
// Password values of ro_mods in clear, in place, for a record that owns
// them (not the cache's); non-zero when the last one handled was decoded.
WEV_EXPORT int decodeReploperModList(replOperation* ro);
// A new operational-attribute control without "ReplicationBaseTimestamp",
// or null (an element that is not add or replace, or unreadable).
WEV_EXPORT LDAPControl* truncate_control_data(LDAPControl* control);

// ---- Filters ----
// What an agreement's consumer must not receive: object classes, attribute
// types (names and OIDs, lower case) and request controls (OIDs). Exact
// comparisons; the attribute and object-class tests lower-case the name.
class WEV_EXPORT ReplFilteredTypes {
 public:
  void addAttribute(const char* name) { add(attributes_, name); }
  void removeAttribute(const char* name) { remove(attributes_, name); }
  bool includesAttribute(const char* name) const { return has(attributes_, name); }
  void addObjectclass(const char* name) { add(objectclasses_, name); }
  void removeObjectclass(const char* name) { remove(objectclasses_, name); }
  bool includesObjectclass(const char* name) const { return has(objectclasses_, name); }
  void addControl(const char* oid) { add(controls_, oid); }
  void removeControl(const char* oid) { remove(controls_, oid); }
  bool includesControl(const char* oid) const { return has(controls_, oid); }
  void display() const;

 private:
  static void add(std::set<std::string>& s, const char* n) {
    if (n) s.insert(n);
  }
  static void remove(std::set<std::string>& s, const char* n) {
    if (n) s.erase(n);
  }
  static bool has(const std::set<std::string>& s, const char* n) { return n && s.count(n) != 0; }

  std::set<std::string> objectclasses_, attributes_, controls_;
};

// The modifications and controls a consumer gets (ro_filtered_mods,
// ro_filtered_controls): 0, 1 for a null record or filter, 90. A change
// whose modifications were all filtered out gets an empty array: nothing
// to send. An object-class modification left without values is left out
// (empty, it would remove every object class at the consumer).
WEV_EXPORT int applyFilterToReplOperation(replOperation* ro, ReplFilteredTypes* excluded);
WEV_EXPORT int apply_filter_controls(replOperation* ro, bool supportsControls, bool supportsResolution,
                                     ReplFilteredTypes* excluded);
WEV_EXPORT int apply_filter_mods(replOperation* ro, ReplFilteredTypes* excluded);
WEV_EXPORT bool is_filtered_attribute(const char* name, ReplFilteredTypes* excluded);
WEV_EXPORT bool is_filtered_objectclass(const char* name, ReplFilteredTypes* excluded);
WEV_EXPORT void cleanup_filtered_data(replOperation* ro);
// After the filter, for a consumer whose key data differ: the password
// values of ro_filtered_mods in clear, in copies the record owns; ro_mods
// (the change-data cache's, shared by the context's agreements) stay
// untouched. 0 or 90.
WEV_EXPORT int decodeFilteredPasswords(replOperation* ro);
// After a retry of a logged error: the parse results the record owns there.
WEV_EXPORT void cleanupFilteredReplOper(replOperation* ro);

extern "C" {
WEV_EXPORT extern ReplConfig* g_repl_config;
WEV_EXPORT extern ReplErrorLog* g_repl_error_log;
WEV_EXPORT extern pthread_mutex_t lostAndFound_open_error_mutex;
WEV_EXPORT extern pthread_mutex_t lostAndFound_full_error_mutex;

// ---- Start-up (the host's entry points) ----
WEV_EXPORT int replInit(slapi_pblock* pb);
WEV_EXPORT int replExOpInit(slapi_pblock* pb);
// The start function: the host's block is not used.
WEV_EXPORT int startReplFn(slapi_pblock* pb);
WEV_EXPORT int replExOpStartFn(slapi_pblock* pb);
WEV_EXPORT int _Repl_Reset_Configuration(const char* attribute, const char* value);
WEV_EXPORT void _DumpReplCtxt(_Backend* be);
WEV_EXPORT int _GetReplCtxtNameAndType(_Backend* be, const char* ndn, char** contextDn, uint32_t* contextEid,
                                       int* type, char** referralUrls, int* quiesced, int* isSupplier);
}

WEV_EXPORT int searchInsertReplAgmtInternal(_Backend* be, const char* subentryDn);
WEV_EXPORT int createReplThread(_Backend* be, replAgmt* ra);
WEV_EXPORT replThread* NewThread(int kind);
WEV_EXPORT void AvailThread(replThread* t);
WEV_EXPORT int checkReplResObjClass(entry* e, int* kind, attr* objectClasses);
extern "C" WEV_EXPORT int replicationMigration(_Backend* be);
// Administrators (the administrator bit without the restricted bit) and
// master servers; anyone else only under ORVSLAPD_REPL_OPEN_ACCESS while
// ORVSLAPD_REPL_RESTRICTED_ACCESS is unset (the store's access control
// then decides).
extern "C" WEV_EXPORT bool has_repl_restricted_access(Operation* op);
WEV_EXPORT int replExtopCheckAuthority(_Backend* be, Connection* conn, Operation* op, replCtxt* ctxt);
// Quiesce (flag non-zero) or unquiesce a context: 0 changed, 257 already
// in that state.
constexpr int LDAP_REPL_QUIESCE_BAD_STATE = 257;
extern "C" WEV_EXPORT int quiesce_context_direct(replCtxt* ctxt, int flag);
// The quiesce request; -1 once its extended response went out.
WEV_EXPORT int repl_quiesce_req(slapi_pblock* pb, Connection* conn, Operation* op);
// Suspend, resume or replicate now, for one agreement or a context's.
WEV_EXPORT int repl_control_repl_req(slapi_pblock* pb, Connection* conn, Operation* op);

// ---- Contexts ----
WEV_EXPORT replCtxt* newReplCtxt();
WEV_EXPORT replCtxt* createReplCtxt(_Backend* be, entry* e);
WEV_EXPORT void insertReplCtxt(_Backend* be, replCtxt* ctxt);
WEV_EXPORT replCtxt* getReplCtxt(_Backend* be, const char* dn);
WEV_EXPORT replCtxt* getReplCtxtByEntry(_Backend* be, const char* dn);
WEV_EXPORT int fillReplCtxt(_Backend* be, entry* subentry, int mode);
WEV_EXPORT int unfillReplCtxt(_Backend* be, const char* subentryDn, int mode);
WEV_EXPORT int deleteReplCtxt(_Backend* be, char* dn);
WEV_EXPORT void freeReplCtxt(replCtxt* ctxt);
WEV_EXPORT bool isReplCtxtSupplier(replCtxt* ctxt);
WEV_EXPORT bool isAnyReplCtxtSupplier(_Backend* be);
WEV_EXPORT void broadcastAllReplCtxts(_Backend* be);
WEV_EXPORT int getAllReplCtxts(_Backend* be, int ascending, char*** names);

// ---- Agreements ----
WEV_EXPORT replAgmt* newReplAgmt();
WEV_EXPORT void freeReplAgmt(replAgmt* ra);
WEV_EXPORT replAgmt* createReplAgmt(replCtxt* ctxt, entry* e);
WEV_EXPORT void insertReplAgmt(replCtxt* ctxt, replAgmt* ra);
WEV_EXPORT replAgmt* getReplAgmt(replCtxt* ctxt, const char* dn);
WEV_EXPORT int getReplAgmtURL(replAgmt* ra);
WEV_EXPORT int getReplAgmtCreds(replAgmt* ra);
WEV_EXPORT int markReplAgmtChanged(_Backend* be, const char* attribute, const char* dn);
WEV_EXPORT int markAllReplAgmtChanged(_Backend* be, int marks);
WEV_EXPORT bool checkReplAgmtForCredsDn(_Backend* be, const char* dn);
WEV_EXPORT bool checkReplAgmtForConsumerId(_Backend* be, const char* agreementDn, const char* url);
WEV_EXPORT bool checkAllReplAgmtForConsumerId(_Backend* be, const char* url);
WEV_EXPORT void insertUpdateQueue(replAgmt* ra, replQueueNode* node);
// The entry IDs of the live agreements of a consumer ID: a new zeroed
// array (count plus one, free) through *eids. 0 or 90.
WEV_EXPORT int getReplAgmtByTargetId(replCtxt* ctxt, const char* consumerId, uint32_t** eids);
// Wakes the agreement's agent wherever it waits (repl_agent.h).
WEV_EXPORT void activateReplica(replAgmt* ra);

// ---- Shared helpers of the plug-in ----
namespace repl {
// A debug line of the plug-in (printf form).
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The outcome of an internal search by the start-up rule: 0 with *entries
// and *n (possibly none), 1 (no block, or a count without entries), or
// the search's result. texts: the four debug lines of the search.
struct SearchTexts {
  const char* noBlock;
  const char* noSuchObject;
  const char* noEntries;
  const char* noArray;
};
int searchOutcome(slapi_pblock* res, const char* base, const SearchTexts& t, entry*** entries, int* n);
void freeResult(slapi_pblock* res);
extern LDAPControl* manageDsaItControls[2];
// The first value of an attribute, or null.
const char* firstValue(attr* a);
// The server's state word (0 starting, 1 running, 2 stopping), read as
// the agents' threads read it while the server or a test changes it.
inline int serverState() { return __atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE); }
// The entry's DN in normal form (new string), or null.
char* normalize(const char* dn);
// Value i of a modification, binary (0x80) or text, with its length;
// false past the last.
bool modValue(const LDAPMod* m, int i, const char** v, size_t* len);
// Whether the entry has the value of type (ignoring case).
bool hasValue(entry* e, const char* type, const char* value);
// The plug-in's own internal update of one replication entry, made after
// it checked the requester: while the guard lives, an identity-less
// internal operation of this thread on that entry is not refused as an
// ordinary writer's. Internal operations run on the calling thread; the
// entry's DN keeps any other internal operation the update sets off (on
// another entry) from inheriting the right.
class OwnUpdate {
 public:
  explicit OwnUpdate(const char* dn);
  // Every internal update of this thread while the guard lives: the
  // plug-in's own start-up writes (migration, global topology), which run
  // before any client is served.
  OwnUpdate();
  ~OwnUpdate();
  OwnUpdate(const OwnUpdate&) = delete;
  OwnUpdate& operator=(const OwnUpdate&) = delete;

 private:
  char* ndn_;
  const char* outer_;
};
bool isOwnUpdate(Operation* op);
// Whether ndn lies below the context's own subentry of this server.
bool underOwnSubentry(const replCtxt* c, const char* ndn);
}  // namespace repl

#endif
