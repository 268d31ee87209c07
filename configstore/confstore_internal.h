// confstore_internal.h - trace identifiers and debug records of the
// configuration back end, and the connection and operation records it
// reads.
#ifndef WEV_CONFSTORE_INTERNAL_H
#define WEV_CONFSTORE_INTERNAL_H

#include "configstore/include/confstore.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_operation.h"
#include "trace/include/traceapi.h"

namespace confstore {

inline constexpr unsigned long kDebugEvents = 0x4000000UL;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
inline constexpr unsigned long kLevelStartup = 0xC80D0000UL;
inline constexpr unsigned long kLevelError = 0xC8110000UL;
inline constexpr unsigned long kLevelClose = 0xC8030000UL;
inline constexpr unsigned long kLevelInfo = 0xC8010000UL;

// Traced scopes: exit kind 43, entry mask 0x10000.
template <unsigned long Id>
using Scope = ldtr_function_local<Id, 43, 0x10000>;

// Writes the entry record with the parameter block ("pb=0x%p").
inline void tracePb(unsigned long id, const void* pb) {
  if (trcEventsOn(0x10000)) ldtr_formater_local(id, 0x032A0000UL, nullptr)("pb=0x%p", pb);
}

// The normalised forms the visibility and delete rules compare with.
inline constexpr const char kConfigurationDn[] = "CN=CONFIGURATION";
inline constexpr const char kAdminGroupDn[] = "CN=ADMINGROUP,CN=CONFIGURATION";

// The back end's private block, or null while be_private still holds the
// host's start-up record (initialisation failed or has not run).
configinfo* infoOf(const _Backend* be);
// After close: the block is no longer served (its memory stays).
void forgetInfo(const configinfo* ci);

// The password-syntax attributes of the configuration: never in a debug
// record.
bool isPasswordAttribute(const char* name);

// The entries whose changes the rules single out (normalised forms).
inline constexpr const char kKerberosDn[] = "CN=KERBEROS,CN=CONFIGURATION";
inline constexpr const char kDigestDn[] = "CN=DIGEST,CN=CONFIGURATION";
inline constexpr const char kAuditDn[] = "CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION";
inline constexpr const char kAdminAuditDn[] = "CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION";
inline constexpr const char kPwdPolicyAdminDn[] = "CN=PWDPOLICY ADMIN,CN=CONFIGURATION";
inline constexpr const char kRdbmDn[] =
    "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
// The audit log's file when the audit entry names none: audit.log in the
// installation's variable-data directory.
inline constexpr const char kDefaultAuditLog[] = "/var/wevldap/V6.0/audit.log";

// Sends the final result of an update when connection and operation are
// known.
void sendUpdateResult(Connection* conn, Operation* op, int rc, const char* text);

// The i-th value of a host modification (berval or string values), or null.
const char* modValue(const LDAPMod* m, int i);
// The first modification of the chain naming type (case ignored), or null.
LDAPMod* findMod(const char* type, LDAPMod* list);
// The value a request sets for type: the first modification naming it, when
// it is an add or a replace with a value; else null.
const char* setValue(const char* type, LDAPMod* list);

// 0 when the object-class (or other) attribute holds text.
int cfg_value_find(const attr* a, const char* text);
// The root administrator's identities from the file (new texts, or null).
char* getAdminDN(CFG* cfg);
char* getAdminKerberosID(CFG* cfg);
char* getAdminDigestUserName(CFG* cfg);
// The uniqueness checks: 0, 68 or an error. ownNdn (may be null) is the
// normalised DN of the entry the request changes: the identity it holds
// itself is no clash.
int doesAdminGroupMemberDNExist(CFG* cfg, const char* dn, const char* ownNdn = nullptr);
int doesReplicationSupplierDNExist(CFG* cfg, const char* dn, const char* ownNdn = nullptr);
int doesKerberosIDExist(CFG* cfg, const char* id, const char* ownNdn = nullptr);
int doesDigestUserNameExist(CFG* cfg, const char* name, const char* ownNdn = nullptr);
// 1 when the value has the Kerberos identity form.
bool isKerberosForm(const char* value);

// The entry checks of an add.
int checkIfAdminGroupEntry(const char* dn, const entry* e, Connection* conn, Operation* op);
int checkIfReplSupplierEntry(const char* dn, const entry* e, Connection* conn);
int checkIfKerberosEntry(const char* dn, const entry* e, Connection* conn, Operation* op);
int checkIfDigestEntry(const char* dn, const entry* e, Connection* conn, Operation* op);
int checkAdminPolicyEntry(const char* dn, const entry* e, Connection* conn, Operation* op);
int checkForRep(const entry* e);

// The policy checks of a modify.
int checkIfAdminGroupCanModify(Connection* conn, const char* dn, const char* boundDn, LDAPMod* list);
int checkRootAdminModify(CFG* cfg, const char* dn, LDAPMod* list);
int checkKerberosModify(Operation* op, CFG* cfg, const char* dn, LDAPMod* list);
int checkDigestModify(Operation* op, CFG* cfg, const char* dn, LDAPMod* list);
int checkReplSupplierModify(CFG* cfg, const char* dn, LDAPMod* list);
int checkAdminPolicyModify(Operation* op, CFG* cfg, const char* dn, LDAPMod* list);
int doesModAttributeExists(const char* name, LDAPMod* list);
LDAPMod* getModAttribute(const char* name, LDAPMod* list);

// The audit-log file check.
int checkAuditLog(CFG* cfg, const char* dn, LDAPMod* list);
char* get_audit_log_filename(CFG* cfg);
char* resolve_path(const char* path);

}  // namespace confstore

#define CFS_DEBUG(id, level, ...)                                                           \
  do {                                                                                      \
    if (trcEventsOn(confstore::kDebugEvents))                                               \
      ldtr_formater_local((id), confstore::kDebugWord, nullptr).debug((level), __VA_ARGS__); \
  } while (0)

#endif
