/*
 * unique_attrs.h - attribute types whose values must be unique across the
 * directory. The two policy entries (CN=UNIQUEATTRIBUTES under
 * CN=LOCALHOST and under CN=ORVPOLICIES) list them; the host keeps the two
 * lists, the store keeps a UNIQUE constraint "<column>UA" on each listed
 * type's value table, so the database itself refuses a second entry with
 * the same value. The extended operation finds the values that stand in the
 * way of such a constraint.
 */
#ifndef WEV_STORE_CORE_UNIQUE_ATTRS_H
#define WEV_STORE_CORE_UNIQUE_ATTRS_H

#include <string>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

inline constexpr char UA_LOCALHOST_DN[] = "CN=UNIQUEATTRIBUTES,CN=LOCALHOST";
inline constexpr char UA_ORVPOLICIES_DN[] = "CN=UNIQUEATTRIBUTES,CN=ORVPOLICIES";
inline constexpr char UA_REQUEST_OID[] = "1.3.6.1.4.1.32473.1.12.44";
inline constexpr char UA_RESPONSE_OID[] = "1.3.6.1.4.1.32473.1.12.45";

WEV_EXTERN_C_BEGIN
// Fills the host's unique-attribute record from the policy entries. 0 or
// the first failing search's code.
WEV_EXPORT int buildUAList(void);
WEV_EXPORT int internal_search_and_build_UA(const char* base);
// Start-up: which listed attributes really have their constraint; the
// others go to the host's failed list. 0, 1, 16 or 90.
WEV_EXPORT int checkforUniqueConstraints(_Backend* be, connection_entry* ce);
// 1 when the catalog holds the constraint (on table, when given, in the
// creator's schema), 0 when not, else a DBX code.
WEV_EXPORT int constraint_existed(rdbminfo* ri, const char* name, const char* creator, SQLHDBC hdbc,
                                  const char* table);
// A policy entry changed: which 1 for the LOCALHOST entry, 2 for the
// ORVPOLICIES entry; names the entry's new values (null-terminated, or
// null when the entry is deleted). The caller holds the record's mutex.
WEV_EXPORT int uaProcessUniqueAttributesList(_RDBMRequest* req, char** names, int which);
WEV_EXPORT int uaEstablishUniqueConstraint(_RDBMRequest* req, const char* attr_name);
WEV_EXPORT int uaDropUniqueConstraint(_RDBMRequest* req, const char* attr_name);
// Re-reads the constraint flags of the listed attributes from the catalog.
WEV_EXPORT void undoUniqueConstraintsInfo(UAList* list, rdbminfo* ri, SQLHDBC hdbc);

// The extended operation that lists duplicated values of a type.
WEV_EXPORT int initUniqueAttr(slapi_pblock* pb);
WEV_EXPORT int uniqueAttrFn(slapi_pblock* pb);
WEV_EXPORT int doUniqueAttrRequest(slapi_pblock* pb);
WEV_EXPORT int getUADuplicateValues(Connection* conn, rdbminfo* ri, struct berval** out, const char* attr_name);
WEV_EXTERN_C_END

// The constraint's name: the value column cut to 16 characters and "UA";
// false when the attribute has no value column.
bool ua_constraint_name(const asyntaxinfo* info, std::string* out);
// The column the constraint covers: the 240-character index column when
// the attribute has one, else the value column.
std::string ua_constraint_column(const asyntaxinfo* info);
// The constraint flag of the attribute for this store (1 known to exist).
int ua_constraint_flag(const asyntaxinfo* info);
void ua_set_constraint_flag(asyntaxinfo* info, rdbminfo* ri, int flag);

#endif
