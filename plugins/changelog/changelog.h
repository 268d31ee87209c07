/*
 * changelog.h - libchangelog, the change log of the directory.
 *
 * Every add, delete, modify and modify-DN that a store hands to its back
 * end's change writers is also written as one entry
 * "changenumber=N,<suffix>" into the change-log back end, a second store
 * serving the change-log suffix from a database of its own. The plug-in
 * chains its writers in front of each started back end's writers (each
 * back end keeps its own displaced set), numbers the changes, retries a
 * number that is taken (bounded), trims the log by count before a write
 * and at start-up and by age when the host calls the cleanup, guards the
 * change log's root entry, and publishes the counters to the host.
 *
 * Invariants: the change number, the begin change number and the number
 * of entries of cl_info change only under the class lock (the mutex in the
 * change-log back end's record), which is never held across an entry's
 * write or delete; clInfo and the suffix live as long as the process.
 */
#ifndef WEV_PLUGINS_CHANGELOG_CHANGELOG_H
#define WEV_PLUGINS_CHANGELOG_CHANGELOG_H

#include <set>

#include "include/wev_export.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"

// The plug-in's state for the change-log back end.
class cl_info {
 public:
  void putMaxEntries(int n) { maxEntries_ = n; }
  int getMaxEntries() const { return maxEntries_; }
  // A positive age also declares the age-trimming feature to the host.
  void putMaxAge(int hours);
  int getMaxAge() const { return maxAge_; }
  void putBeginChNum(int n) { beginChNum_ = n; }
  int getBeginChNum() const { return beginChNum_; }
  void incrBeginChNum() { ++beginChNum_; }
  void putBackend(_Backend* be) { be_ = be; }
  _Backend* getBackend() const { return be_; }
  void putNumEntries(int n) { numEntries_ = n; }
  int getNumEntries() const { return numEntries_; }
  void incrNumEntries() { ++numEntries_; }
  void decrNumEntries() { --numEntries_; }
  void putChNumber(int n) { chNumber_ = n; }
  long getChNumberl() const { return chNumber_; }
  void incrChNumber() { ++chNumber_; }
  // Numbers taken by writers whose entries may not be in the log yet. A
  // trim stops short of them: deleting one before its entry arrives, or
  // repairing its row while the entry is being added, would leave the
  // entry uncounted or counted out twice.
  void beginWrite(int n) { writing_.insert(n); }
  void endWrite(int n) { writing_.erase(n); }
  bool trimmable(int n) const { return n < chNumber_ && writing_.count(n) == 0; }
  // The change number as new decimal text (the caller frees it); null
  // when out of memory. No increment.
  char* getChNumber() const;
  void lockClass();
  void unlockClass();
  // COUNT, and MIN and MAX, of the CHANGENUMBER rows of the change-log
  // store; the outputs keep their preset for an empty table. 0 or an LDAP
  // result (1 for null arguments or a text that does not fit).
  int getChangeNumberCount(int* count);
  int getChangeNumberRange(int* min, int* max);
  // Reads the counters from the tables at the first start, trims to the
  // maximum and publishes them. 0, 1 without a store, or a query's result.
  int initChangeNumbers();
  // MIN of CHANGENUMBER, 0 when the query fails.
  int getActualBeginChNum();

 private:
  int chNumber_ = 1;
  int beginChNum_ = 1;
  int numEntries_ = 0;
  int maxEntries_ = 0;
  _Backend* be_ = nullptr;
  int maxAge_ = 0;
  std::set<int> writing_;
};

// The feature a positive maximum age declares.
#define CL_AGE_FEATURE_OID "1.3.6.1.4.1.32473.1.32.19"

// How often and how far apart a taken change number is retried.
#define CL_RETRY_ATTEMPTS 100
#ifndef CL_RETRY_PAUSE_MS
#define CL_RETRY_PAUSE_MS 100
#endif

WEV_EXTERN_C_BEGIN

WEV_EXPORT int CLInit(slapi_pblock* pb);
WEV_EXPORT int CLStartFn(slapi_pblock* pb);

WEV_EXPORT int CL_AddAddChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int CL_AddDeleteChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int CL_AddModifyChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                       LDAPMod* mods, entry* e);
WEV_EXPORT int CL_AddModRdnChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                       int deleteOldRdn, const char* newRdn, const char* other,
                                       const char* newSuperior, entry* e);

// The guards of the change-log back end's own writers: 92 for a change of
// the root entry, else 0.
WEV_EXPORT int ST_AddAddChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int ST_AddDeleteChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e);
WEV_EXPORT int ST_AddModifyChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                       LDAPMod* mods, entry* e);
WEV_EXPORT int ST_AddModRdnChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                       int deleteOldRdn, const char* newRdn, const char* other,
                                       const char* newSuperior, entry* e);
WEV_EXPORT int ST_AddAddChangeEntryNoCheck(_Backend* be, Connection* conn, Operation* op, const char* dn,
                                           entry* e);

WEV_EXPORT int addCLRootEntry(void);
WEV_EXPORT void getUnderMaxEntries(int n);
WEV_EXPORT void incrCounters(void);
WEV_EXPORT void ckEntryStatus(void);
WEV_EXPORT char* getSetChNumber(void);

WEV_EXPORT void CLCleanup(void);
WEV_EXPORT int fixChangetable(int kind, int value);

WEV_EXTERN_C_END

// The plug-in-wide state (changelog_plugin.cpp).
namespace changelog {
extern cl_info* clInfo;
const char* suffix();
// Forgets the suffix, clInfo and every kept writer (the tests' fresh
// start; never while writers run).
void resetForTests();
// Writes one debug line through the trace facility.
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace changelog

#endif
