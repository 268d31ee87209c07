/*
 * opattrs.h - who created and last modified an entry, and when.
 *
 * The four values travel on the host operation (o_creators_name,
 * o_modifiers_name, o_create_timestamp, o_modify_timestamp, and the
 * replication base time o_base_timestamp); an update may bring them in the
 * operational-attributes control, the rest come from the bound DN and the
 * current time. Times are generalised time in UTC ("YYYYMMDDhhmmssZ").
 */
#ifndef WEV_STORE_CORE_OPATTRS_H
#define WEV_STORE_CORE_OPATTRS_H

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"

#define RDBM_OPATTRS_CONTROL "1.3.6.1.4.1.32473.1.10.19"
#define RDBM_ANYBODY "CN=ANYBODY"

// Fills what is missing for an add (tag 104) or a modify (102). 0, 1 or 90.
WEV_EXPORT int setOpAttribsInOperation(Operation* op, int tag);
// Takes the values the control carries. 0, 1, 2 (malformed) or 90.
WEV_EXPORT int setOpAttribsInOperationFromControls(Operation* op, LDAPControl* control);
// The current time as a new generalised-time text. 0, 1 or 90.
int getCurrentGMTTime(char** out);

WEV_EXTERN_C_BEGIN
// "YYYY-MM-DD-HH.MM.SS.ffffff" to "YYYYMMDDHHMMSS.ffffffZ" (in place when
// dst is null). 0, or 1 for a null source.
WEV_EXPORT int removeDashesFromTimeFormat(char* src, char* dst, int* len);
WEV_EXTERN_C_END
// The reverse, as a new text; null for a text under 22 characters.
WEV_EXPORT char* addDashesToTimeFormat(const char* text);

// 0 for a valid entry UUID (36 characters, "-" at 8, 13, 18, 23, hex
// digits elsewhere), else 21.
WEV_EXPORT int validate_entryUUID(const char* value, int length);
// Merges the value into the entry's "orv-entryuuid". 0, or 80.
int AddMergeEntryUUID(const char* uuid, entry* e, int flag);

// *result 1 when the DN's first RDN names the capabilities subentry
// ("ORV-CAPABILITIES" under the attribute of well-known number -13). *esc
// holds the parsed DN, made here when null (and freed again unless keep).
// 0, 90 or the parsed DN's error code.
int is_capabilities_rdn(ldap_escDN** esc, const char* dn, int* result, int keep);

// 1 for "TRUE", 0 for "FALSE" (any case), else -1; also stored in *out.
int ConvertBool(int* out, const char* text);
// 0 when value 1 meets "TRUE", or value 0 meets any other text; else 1.
int BoolCompare(int value, const char* text);

#endif
