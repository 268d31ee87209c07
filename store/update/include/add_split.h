/*
 * add_split.h - what an add takes out of a new entry before its rows are
 * written, and a replicated add of a DN that already exists.
 *
 * The ACL and owner attributes (access class restricted) go to a list the
 * access-control code stores; system attributes go to a list the add
 * refuses; creatorsName, modifiersName, createTimestamp and modifyTimestamp
 * go to the operation when a loader or an administrator sets them; the
 * entry UUID is kept aside and merged back. A replicated add whose DN
 * exists is carried out as a modify that replaces the stored entry when
 * the stored entry is not newer than the incoming one.
 */
#ifndef WEV_STORE_UPDATE_ADD_SPLIT_H
#define WEV_STORE_UPDATE_ADD_SPLIT_H

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

// Built-in identifiers of the attributes the split treats specially.
enum {
  SPLIT_ID_NONE = 0,
  SPLIT_ID_ENTRYUUID = 2,
  SPLIT_ID_CREATORSNAME = 6,
  SPLIT_ID_MODIFIERSNAME = 7,
  SPLIT_ID_CREATETIMESTAMP = 8,
  SPLIT_ID_MODIFYTIMESTAMP = 9,
  SPLIT_ID_ACLPROPAGATE = -2,
  SPLIT_ID_OWNERPROPAGATE = -3,
  SPLIT_ID_FILTERACLINHERIT = -4,
  SPLIT_ID_FILTERACLENTRY = -5,
  SPLIT_ID_CHECKSUM = -19,
  SPLIT_ID_CHECKSUM_OP = -20,
};
// The identifier of a schema record (SPLIT_ID_NONE for the others).
int split_attr_id(const asyntaxinfo* info);

// Splits e as described above. 0; 65 (an attribute the schema does not
// know, a tagged restricted attribute, a second UUID or propagation value,
// an operational value set twice); 90; or a failing call's code. On
// failure both lists and the UUID are freed and null. For an unknown type
// *why (when given and still null) receives the client's text.
int rdbm_split_restricted_attrs(entry* e, attrstruct** restricted, attrstruct** system, char** uuid, _Backend* be,
                                Operation* op, int administrative_group_mark, char** why = nullptr);
// Stores one operational attribute's value in the operation. 0; 65 already
// set or several values; 90; the syntax check's code; 1 for another
// attribute or a null argument.
int setOpAttribsInOperationFromEntry(Operation* op, attr* a);
// A new UUID in 37 allocated bytes. 0, 90, or 1 when none could be made.
int generate_entryUUID(char** uuid);
// Merges each node's value back into e. 0 or 90.
int AddMergeRestrictedAttrs(attrstruct* list, entry* e);

// The replace-everything modification list that turns e_existing into
// e_incoming (attributes the incoming entry lacks are replaced by no
// values; system attributes stay as stored). 0 or 90; *mods null on
// failure. Free with free_ldmll.
int build_mods(entry* existing, entry* incoming, LDAPMod** mods);
// A deep copy of a null-terminated value array; null for null input or no
// memory.
berval** berval_array_dup(berval** values);

// The add's DN state modify_pending on e's DN, taken by a replicated add
// of an existing entry: either the add is carried out by the modify slot
// (*handled true, its result returned, the modify sent the result) or the
// state is completed here and 0 or the failure returned.
int handle_add_replication_conflict(slapi_pblock* pb, _RDBMRequest* req, bool op_attributes_from_control,
                                    long existing_eid, entry* e, bool* handled);

#endif
