/*
 * entry_rewrite.h - rewriting an existing entry's LDAP_ENTRY row, and the
 * placeholder member values a group entry carries while it is checked or
 * rewritten.
 *
 * A group whose member values live only in their tables holds none in
 * memory, with a flag that says rows exist; the placeholder "CN=NULL" makes
 * the attribute visible for the schema check and the row rewrite and is
 * always taken out again afterwards.
 */
#ifndef WEV_STORE_UPDATE_ENTRY_REWRITE_H
#define WEV_STORE_UPDATE_ENTRY_REWRITE_H

#include "include/wev_export.h"

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// Group entries changed by group referential integrity, held write-locked
// in the entry cache until the operation completes; one list per
// membership attribute.
struct Group_Entries {
  entry* e;
  Group_Entries* next;
};
void free_groupEntries(Group_Entries* list);

// The entry's LDAP_ENTRY row from the entry as it is now. An LDAP code.
WEV_EXPORT int UpdateEntryTables(_RDBMRequest* req, entry* e);

int add_fake_member(entry* e, const char* attribute);
int add_fake_members(entry* e, int* added_member, int* added_uniquemember);
int remove_fake_members(entry* e, int added_member, int added_uniquemember);
// Each group's row rewritten with the operation's modifier and time.
int update_entry_table_for_groups(_RDBMRequest* req, Group_Entries* groups);

#endif
