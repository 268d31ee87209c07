/*
 * pwd_values.h - the stored forms of password and secret-key values.
 *
 * Values of userPassword, secretKey, replicaCredentials and
 * orv-replicaKeyPwd are written to the entry row and the value tables only
 * in the stored form the password encodings give (hashed, masked or
 * encrypted); the clear form travels with the entry in its saved slots and
 * never reaches a table, a log or a message. The entry's flag 0x08 tells
 * that its attributes hold the stored forms (the slots the clear ones);
 * decoding swaps the two back.
 */
#ifndef WEV_STORE_UPDATE_PWD_VALUES_H
#define WEV_STORE_UPDATE_PWD_VALUES_H

#include "include/wev_export.h"

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// One byte per password type (userPassword, secretKey, replicaCredentials,
// orv-replicaKeyPwd): the type's stored forms are rebuilt from its values.
struct rdbm_pwd_formats {
  unsigned char rebuild[4];
};

// The saved slot of a password type (22, 23, -21, -22), or -1.
int pwd_slot_of(int password_type);

// One value: replaced in place (new_value null) or given as a new value
// (*new_value stays null when the value is kept as it is). 0, 19 (an
// encrypted value from a connection without the permission), 90.
int rdbm_attr_encode_pwd_val(_RDBMRequest* req, int format, berval* value, berval** new_value);
// Every password-type value of e into its stored form, the clear forms into
// the saved slots. keep_clear: values given in a reversible stored form are
// reversed in the slots. 0, 19, 90.
WEV_EXPORT int rdbm_attr_encode_pwd_secretkey(_RDBMRequest* req, entry* e, const rdbm_pwd_formats* formats, int unused,
                                   int keep_clear);
// The values of one modification in place; the sum of the values' results.
int rdbm_attr_mod_encode_pwd_secretkey(_RDBMRequest* req, LDAPMod* mod, int password_type);
// The clear forms back on the attributes (the stored ones into the slots).
// The number decoded, -1 no memory.
int rdbm_attr_decode_pwd_secretkey(entry* e, _Backend* be);
// The reversible password values inside the change text of a change-log
// entry, in clear. 0, 1, 90.
int rdbm_decode_changes_pwds(entry* e);
// For a modification list: 1 an element without a schema record, -1 one of
// types -22, -21 or 23, -2 one of type 22 (and none of the others), else 0.
signed char findEntryALLPasswordAttr(LDAPMod* mods);

#endif
