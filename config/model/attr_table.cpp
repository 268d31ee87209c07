// attr_table.cpp - the configuration vocabulary: every attribute name the
// system reads or writes in its configuration file, with the syntax family
// and the constraints of its values, and the lists of allowed values. The
// rows are in any order here; the first lookup sorts them by name.
#include "config/model/attr_type.h"

#include "config/model/syntaxes.h"

// The null ends this list, as it does those below: cfg_get_enum hands the bare pointer to C
// callers, who get no count with it. The true/false rows share this one list, so a word added here
// would be offered for all of them.
const char *const enumBoolean[] = {"true", "false", nullptr};
// Serves orv-slapdPwEncryption alone. The words name a choice of method; the passwords themselves
// are in the pw rows, which have no list of values, so a new word here changes none of those rows.
const char *const enumPwEncryption[] = {"none",   "crypt",  "sha",  "aes128",
                                        "aes192", "aes256", nullptr};
// V3_lenient begins with the whole text of V3, so code that reads this value has to compare
// complete words; a test for the prefix would take one for the other.
const char *const enumSchemaCheck[] = {"none", "V2", "V3", "V3_lenient", nullptr};
// Three of the five words begin with SSL. A prefix test would take SSLOnly and SSLTLS for plain
// SSL, so the same care is needed here.
const char *const enumSecurity[] = {"none", "SSL", "SSLOnly", "TLS", "SSLTLS", nullptr};
// The row that uses this list, orv-slapdSslAuth, is marked single-valued, so the two words are
// alternatives and not meant to stand side by side in one entry.
const char *const enumSslAuth[] = {"ServerAuth", "ServerClientAuth", nullptr};
// The values are the bare letters. For a failure whose type is orv-slapdSysLogLevel, cfg_get_enum
// gives l, m, h and then the null that ends the list.
const char *const enumSysLogLevel[] = {"l", "m", "h", nullptr};
// These are the four alias modes of LDAP, but a position in this list is not the protocol number:
// find stands at index 1 here, while LDAP numbers finding the base object 2 and searching 1.
// Convert by word, not by index.
const char *const enumDerefAliases[] = {"never", "find", "search", "always", nullptr};
// Used by orv-slapdEThreadActivate, which is marked single-valued: SOT and SAT are therefore words
// of their own in the list, not several values given together.
const char *const enumETStatCond[] = {"S", "T", "SOT", "SAT", nullptr};
// Holds URL schemes, not whole values, for the two referral rows. It travels in the same column as
// the enum lists, so cfg_get_enum returns it too; a non-null list does not prove that an attribute
// belongs to the enum family.
const char *const urlLdap[] = {"ldap", "ldaps", nullptr};
// Object identifiers kept as dotted text, again in the list column though the row is of the oid
// family. As with urlLdap, the family's own functions decide what the list means for a value.
const char *const oidACI[] = {"1.3.6.1.4.1.32473.1.26.1", "1.3.6.1.4.1.32473.1.26.2", nullptr};

// The functions of a family differ only in their ending, and pasting builds the five names: pw
// gives pwCompare, pwFromStr, pwFromBin, pwToStr and pwToBin. Because the family is used only next
// to ##, the keywords int and enum can serve as family names. The initialiser is positional, so
// its order has to follow the fields of _AttrType; a swapped minimum and maximum would still
// compile, both being plain numbers. A new family needs all five functions declared before the
// table.
#define ROW(family, name, enums, mask, min, max, single)                                           \
  {                                                                                                \
    name, family##Compare, family##FromStr, family##FromBin, family##ToStr, family##ToBin, enums,  \
        mask, min, max, single                                                                     \
  }

// Not const, because initAttrMap sorts the rows in place at the first getAttrType. It counts up to
// the first null name, sorts only those rows and takes the null row as the default type, so that
// row has to stay last: a row put after it would never be found. Names must differ by more than
// case, since the lookup compares with strcasecmp and stops at whichever equal row it meets first.
// A name that matches no row gets the default type, not null.
_AttrType attrMapArray[] = {
    // ces, -, single
    ROW(ces, "charset", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdSslCertificate", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdLogOptions", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdCryptoSync", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdProxyDn", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdProxyBindMethod", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdProxyTargetUrl", nullptr, 0, 0, 0, true),
    ROW(ces, "orv-slapdProxyDigestUserName", nullptr, 0, 0, 0, true),
    // ces, length 1 to 8, single
    ROW(ces, "orv-slapdDbInstance", nullptr, 0, 1, 8, true),
    ROW(ces, "orv-slapdDbName", nullptr, 0, 1, 8, true),
    ROW(ces, "orv-slapdDbUserID", nullptr, 0, 1, 8, true),
    // ces, length at most 1024 (minimum 0), single
    ROW(ces, "orv-slapdServerID", nullptr, 0, 0, 1024, true),
    // cis, -, single
    ROW(cis, "cn", nullptr, 0, 0, 0, true),
    ROW(cis, "orv-slapdVersion", nullptr, 0, 0, 0, true),
    ROW(cis, "orv-slapdSslCipherSpec", nullptr, 0, 0, 0, true),
    ROW(cis, "orv-slapdSupportedWebAdmVersion", nullptr, 0, 0, 0, true),
    ROW(cis, "orv-slapdDigestAdminUser", nullptr, 0, 0, 0, true),
    ROW(cis, "orv-slapdTraceMessageLevel", nullptr, 0, 0, 0, true),
    ROW(cis, "wev-instanceVersion", nullptr, 0, 0, 0, true),
    // cis, -, multi
    ROW(cis, "objectclass", nullptr, 0, 0, 0, false),
    ROW(cis, "orv-slapdCachedAttribute", nullptr, 0, 0, 0, false),
    // int, 1 to 1, single
    ROW(int, "version", nullptr, 0, 1, 1, true),
    // int, 0 to 2147483647, single
    ROW(int, "orv-slapdAuthIntegration", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdChangeLogMaxEntries", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdChangeLogMaxAge", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdDbConnections", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdMaxEventsPerConnection", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdMaxEventsTotal", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdMaxNumOfTransactions", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdMaxOpPerTransaction", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdMaxTimeLimitOfTransactions", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdSizeLimit", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdTimeLimit", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdSortKeyLimit", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdPagedResLmt", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdIdleTimeOut", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdACLCacheSize", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdEntryCacheSize", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdFilterCacheBypassLimit", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdFilterCacheSize", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdWorkers", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdQX7CP", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdReplDBConns", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdAnonReapingThreshold", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdBoundReapingThreshold", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdAllReapingThreshold", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdWriteTimeout", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdESizeThreshold", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdETimeThreshold", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdCachedAttributeSize", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdMaxPendingChangesDisplayed", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdReplMaxErrors", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdReplContextCacheSize", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdReplConflictMaxEntrySize", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdLogSizeThreshold", nullptr, 0, 0, 2147483647, true),
    ROW(int, "orv-slapdProxyConnectionPoolSize", nullptr, 0, 0, 2147483647, true),
    // int, 1 to 65535, single
    ROW(int, "orv-slapdLdapCrlPort", nullptr, 0, 1, 65535, true),
    ROW(int, "orv-slapdPort", nullptr, 0, 1, 65535, true),
    ROW(int, "orv-slapdSecurePort", nullptr, 0, 1, 65535, true),
    ROW(int, "orv-auditVersion", nullptr, 0, 1, 65535, true),
    // int, -1 to 2147483647, single
    ROW(int, "orv-slapdLogMaxArchives", nullptr, 0, -1, 2147483647, true),
    // mask, bit mask 0x3F00 (16128), range none, single
    ROW(mask, "orv-slapdSslCipherSpecs", nullptr, 0x3F00, 0, 0, true),
    // enum, enumBoolean, single
    ROW(enum, "orv-slapdConcurrentRW", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdEnableEventNotification", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdKrbEnable", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdKrbIdentityMap", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdLogMessages", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdReadOnly", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdTransactionEnable", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdUseProcessIdPw", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdSortSrchAllowNonAdmin", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdPagedResAllowNonAdmin", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdACLCache", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdSslFIPSModeEnabled", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdSslFIPSProcessingMode", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdAdminGroupEnabled", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdAllowAnon", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdEThreadEnable", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdStartupTraceEnabled", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-replicationOnHold", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-slapdDisableDistributedGroups", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-audit", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditAdd", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditAttributesOnGroupEvalOp", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditBind", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditCompare", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditDelete", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditExtOp", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditExtOpEvent", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditFailedOpOnly", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditGroupsOnGroupControl", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditModify", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditModifyDN", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditSearch", enumBoolean, 0, 0, 0, true),
    ROW(enum, "orv-auditUnBind", enumBoolean, 0, 0, 0, true),
    // enum, enumPwEncryption, single
    ROW(enum, "orv-slapdPwEncryption", enumPwEncryption, 0, 0, 0, true),
    // enum, enumSchemaCheck, single
    ROW(enum, "orv-slapdSchemaCheck", enumSchemaCheck, 0, 0, 0, true),
    // enum, enumSecurity, single
    ROW(enum, "orv-slapdSecurity", enumSecurity, 0, 0, 0, true),
    // enum, enumSslAuth, single
    ROW(enum, "orv-slapdSslAuth", enumSslAuth, 0, 0, 0, true),
    // enum, enumSysLogLevel, single
    ROW(enum, "orv-slapdSysLogLevel", enumSysLogLevel, 0, 0, 0, true),
    // enum, enumDerefAliases, single
    ROW(enum, "orv-slapdDerefAliases", enumDerefAliases, 0, 0, 0, true),
    // enum, enumETStatCond, single
    ROW(enum, "orv-slapdEThreadActivate", enumETStatCond, 0, 0, 0, true),
    // oid, oidACI, single
    ROW(oid, "orv-slapdSupportedACIMechanisms", oidACI, 0, 0, 0, true),
    // dn, -, single
    ROW(dn, "orv-slapdAdminDN", nullptr, 0, 0, 0, true),
    ROW(dn, "orv-slapdLdapCrlUser", nullptr, 0, 0, 0, true),
    ROW(dn, "orv-slapdMasterDN", nullptr, 0, 0, 0, true),
    ROW(dn, "orv-slapdPeerDN", nullptr, 0, 0, 0, true),
    ROW(dn, "orv-slapdReplicaSubtree", nullptr, 0, 0, 0, true),
    // dn, minimum 1 (descriptive), multi
    ROW(dn, "orv-slapdSuffix", nullptr, 0, 1, 0, false),
    // dc, -, single
    ROW(dc, "orv-slapdIpAddress", nullptr, 0, 0, 0, true),
    ROW(dc, "orv-slapdKrbRealm", nullptr, 0, 0, 0, true),
    ROW(dc, "orv-slapdLdapCrlHost", nullptr, 0, 0, 0, true),
    ROW(dc, "wev-instanceDesc", nullptr, 0, 0, 0, true),
    // url, urlLdap, single
    ROW(url, "orv-slapdMasterReferral", urlLdap, 0, 0, 0, true),
    // url, urlLdap, multi
    ROW(url, "orv-slapdReferral", urlLdap, 0, 0, 0, false),
    // krbdn, -, single
    ROW(krbdn, "orv-slapdKrbAdminDN", nullptr, 0, 0, 0, true),
    // env, -, multi
    ROW(env, "orv-slapdSetenv", nullptr, 0, 0, 0, false),
    // pw, clear length 1 to 1024, single
    ROW(pw, "orv-slapdAdminPW", nullptr, 0, 1, 1024, true),
    ROW(pw, "orv-slapdDbUserPW", nullptr, 0, 1, 1024, true),
    ROW(pw, "orv-slapdLdapCrlPassword", nullptr, 0, 1, 1024, true),
    ROW(pw, "orv-slapdMasterPW", nullptr, 0, 1, 1024, true),
    ROW(pw, "orv-slapdPeerPW", nullptr, 0, 1, 1024, true),
    ROW(pw, "orv-slapdSslKeyDatabasePW", nullptr, 0, 1, 1024, true),
    ROW(pw, "orv-slapdProxyPw", nullptr, 0, 1, 1024, true),
    // path, length 1 to 1024, single
    ROW(path, "orv-slapdErrorLog", nullptr, 0, 1, 1024, true),
    ROW(path, "orv-slapdCLIErrors", nullptr, 0, 1, 1024, true),
    ROW(path, "orv-slapdMassimportErrors", nullptr, 0, 1, 1024, true),
    ROW(path, "orv-slapdTraceMessageLog", nullptr, 0, 1, 1024, true),
    ROW(path, "wev-instanceLocation", nullptr, 0, 1, 1024, true),
    ROW(path, "orv-slapdLog", nullptr, 0, 1, 1024, true),
    ROW(path, "orv-slapdLogArchivePath", nullptr, 0, 1, 1024, true),
    // path, length at most 1024 (minimum 0), single
    ROW(path, "orv-slapdKrbKeyTab", nullptr, 0, 0, 1024, true),
    ROW(path, "orv-slapdSslKeyDatabase", nullptr, 0, 0, 1024, true),
    // file, length 1 to 1024, multi
    ROW(file, "orv-slapdIncludeSchema", nullptr, 0, 1, 1024, false),
    // file, length 1 to 1024, single
    ROW(file, "orv-slapdSchemaAdditions", nullptr, 0, 1, 1024, true),
    // plugin, -, multi
    ROW(plugin, "orv-slapdPlugin", nullptr, 0, 0, 0, false),
    // The default type: case-exact strings, no limits, multi-valued.
    ROW(ces, nullptr, nullptr, 0, 0, 0, false),
};

// Counts the null-named default row as well, so it is one more than numAttrs after initAttrMap:
// three named rows and the default would give 4 here and 3 there. Use numAttrs as the upper bound
// of searchAttrMap; the default row compares as an empty name yet stands at the end, which breaks
// the order the halving relies on. The size can be taken here because the initialiser above
// completes the array type.
const int attrMapRows = sizeof attrMapArray / sizeof attrMapArray[0];
