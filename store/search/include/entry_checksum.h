/*
 * entry_checksum.h - order-free summaries of an entry, so that two
 * servers holding the same directory can compare entries cheaply.
 *
 * Every value contributes one Adler value (of the attribute's identifier,
 * a colon and the value; bytes taken as signed), combined by a one's-
 * complement sum and an exclusive-or, so neither the order of attributes
 * nor of values changes the text "bytes:attributes:values:SUM:XOR".
 */
#ifndef WEV_STORE_SEARCH_ENTRY_CHECKSUM_H
#define WEV_STORE_SEARCH_ENTRY_CHECKSUM_H

#include <stdint.h>

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"

uint32_t InitialAdler();
uint32_t UpdateAdler32(uint32_t adler, const unsigned char* bytes, unsigned long len);

struct checksum_sums {
  unsigned long bytes;
  int attrs;
  int values;
  uint32_t sum;
  uint32_t xr;
};

// The prefix state of an attribute identifier (its OID; a name is taken
// in lower case). 0 or 90.
int get_oid_checksum(const char* oid, uint32_t* prefix);
// Sums every value of a (or the one value given when a is null) under the
// type name's identifier. 0, 1 (no identifier), 90.
int get_one_checksum_Attribute(checksum_sums* s, const char* type, const attr* a, const char* value, int valueLen);
// The text of the sums (caller frees), or null.
char* checksum_text(const checksum_sums& s);

// e->e_checksum becomes the text over every attribute but the entry's
// UUID. 0, 1, 90.
int get_entryCheckSum(entry* e);

// The stored operational state of an entry that its operational checksum
// covers, as the search read it (each text may be null or empty).
struct op_checksum_state {
  const char* creatorsname;
  int creatorsname_len;
  const char* modifiersname;
  int modifiersname_len;
  const char* pwdreset;
  const char* pwdchangedtime;
  int pwdchangedtime_len;
  const char* pwdaccountlocked;
};

// e->e_op_checksum becomes the text over the effective ownership and ACL
// values given (as access control lists them, adjacent values of a type
// together), the entry's UUID, its creation and modification data and
// the password-policy flags. On failure the field is left empty. 0, 1, 90.
int get_entryCheckSumOp(entry* e, const attrstruct* aclValues, const op_checksum_state* st);
// The ownership and ACL attribute types the operational checksum asks
// access control for, null-terminated.
extern const char* const kChecksumAclTypes[];

#endif
