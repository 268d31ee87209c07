/*
 * startup.h - the store's configuration and start: the per-attribute
 * settings, the finishing step that connects, builds or migrates the
 * tables and loads what the store keeps in memory, the server-start step
 * that opens the full pool and starts the attribute-cache loader, and the
 * run-time settings update. Also the crypto synchronisation entry, the
 * identity-mapping domain list and the store's statistics helpers.
 */
#ifndef WEV_STORE_CORE_STARTUP_H
#define WEV_STORE_CORE_STARTUP_H

#include "include/wev_export.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// The run-time settings update the host passes in SLAPI_UPDATE_CONFIG_RECORD:
// for each setting whether it changed and its new value.
struct rdbm_update_record {
  int acl_cache_changed;
  int acl_cache_on;
  int acl_cache_size_changed;
  int acl_cache_size;
  int filter_cache_size_changed;
  int filter_cache_size;
  int entry_cache_size_changed;
  int entry_cache_size;
  int bypass_limit_changed;
  int bypass_limit;
  int admin_dn_changed;
  char* admin_dn;
};

// The host's settings record filled through slot -111.
struct rdbm_local_settings {
  int acl_cache_on;
  int acl_cache_size;
  int filter_cache_size;
  int filter_cache_bypass_limit;
  int entry_cache_size;
};

// ---- Configuration phases ----
int parseConfigLine(int argc, char** argv, _Backend* be);
// Phase 2's attribute-cache loader start: 0, or 1 for an illegal state or
// a thread that could not be made.
int rdbm_change_attr_cache_config(_Backend* be);
WEV_EXTERN_C_BEGIN
WEV_EXPORT int finish_read_config(_Backend* be);
WEV_EXPORT int renormalize_dn(_Backend* be);
WEV_EXPORT int count_rows(SQLHDBC hdbc, const char* column, int* count, const char* table);
WEV_EXTERN_C_END
// Writes one entry the store makes at start (its entry, source and
// descendant rows and its values) on hdbc; an LDAP result code.
int rdbm_insert_start_entry(_Backend* be, SQLHDBC hdbc, entry* e, int eid, int peid, const char* ndn);
int AliasesExist(_Backend* be, int* flag, SQLHDBC hdbc);

// ---- Crypto synchronisation entry (cn=crypto,cn=localhost) ----
inline constexpr char RDBM_CRYPTO_DN[] = "cn=crypto,cn=localhost";
// Creates the entry from the process key data when it is missing; works on
// the phase's connection, inside its transaction.
int createCryptoSyncEntry(_Backend* be, connection_entry* ce);
int getDirCryptoSyncData(_Backend* be, connection_entry* ce, char** sync, char** salt);
// For the tools that move data between instances: the stored crypto entry
// as text with another synchronisation string and salt (both or neither;
// the stored entry does not change), and an entry's text whose encrypted
// password values are encrypted again with other key data (no text when
// none was). 0, 1, 32, 90.
WEV_EXTERN_C_BEGIN
struct aes_key_data;
WEV_EXPORT int createPseudoCryptoSyncEntry(const char* sync, const char* salt, char** out);
WEV_EXPORT int reCryptPasswordData(const char* text, char** out, int* outLen, const struct aes_key_data* newKeyData);
WEV_EXTERN_C_END

// ---- Identity-mapping domains ----
struct EJXDomainStruct {
  char* dn;
  EJXDomainStruct* next;
};
enum { EJX_ORDINARY = 1, EJX_OBJECT = 4, EJX_ACCESS_GROUP = 12, EJX_CONTAINER = 20 };
int createEJXDomainList(_Backend* be);
int addToEJXDomainList(_Backend* be, const char* dn, int mark);
int deleteFromEJXDomainList(_Backend* be, const char* dn, int mark);
void freeEJXDomainList(_Backend* be);
void freeEJXDomain(EJXDomainStruct* d);
int inEJXTree(_Backend* be, const char* ndn, int* found);
// Sets the entry's classification (EJX_*); *domain_flag (when given) to 1
// for a domain entry.
int checkForEJXData(_Backend* be, entry* e, int* domain_flag);

// ---- Statistics and monitor ----
int rdbm_tune_stats(_Backend* be);
int count_rows_in_table(_Backend* be, const char* table, int* exists, int* count);
int estimate_hash_size(_Backend* be, const char* table, int initial, int maximum, int divisor, int* bytes,
                       int* buckets, int* rows, int* exists, int per_entry);
// The hash figures for a row count (the arithmetic of estimate_hash_size).
void hash_size_for_rows(int rows, int initial, int maximum, int divisor, int per_entry, int* bytes, int* buckets);
// Bits of the programs connected to the store's database.
enum { RDBM_APP_SERVER = 1, RDBM_APP_MASSIMPORT = 2, RDBM_APP_LDIFIMPORT = 4, RDBM_APP_QX7LDIF = 8, RDBM_APP_OTHER = 16 };
WEV_EXPORT int get_apps(const rdbminfo* info, int* apps);
// The bit of one application name (cut at its first blank).
int rdbm_app_bit(const char* name, size_t len);
int test_sql(struct sqlca* ca);
int rdbm_get_time(const char* label);
void rdbm_elapsed_time(const char* label, int start);

#endif
