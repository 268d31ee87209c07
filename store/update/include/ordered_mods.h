/*
 * ordered_mods.h - the modifications of an update, filed by attribute kind
 * and applied first to the entry in memory and then to the value tables.
 *
 * A modify request is split into four lists: member, uniquemember and
 * orv-memberGroup in request order, every other attribute sorted in the
 * host's attribute order (equal keys keep request order). The in-memory step
 * rewrites a replace's op to tell the table step what is left to do.
 */
#ifndef WEV_STORE_UPDATE_ORDERED_MODS_H
#define WEV_STORE_UPDATE_ORDERED_MODS_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

struct OrderedMods {
  asyntaxinfo* info;
  char* type;        // as given, normalised by the host (owned)
  LDAPMod* mod;      // the modification it stands for (not owned), or null
  int op;            // 0 add, 1 delete, 2 replace; after a replace in memory:
                     // 2 replace, 1 delete every value, 0 add, -1 nothing
  char* value;       // the single value when mod is null (not owned)
  berval** norm_vals;  // one slot per value: its table form once known (owned)
  OrderedMods* next;
  OrderedMods* prev;
};

// The table step's "nothing to do" after a replace of an absent attribute
// without values.
enum { ORDERED_MOD_NONE = -1 };

// Files one modification (mod, or the single value when mod is null). 0, 90.
int insert_mod(OrderedMods** general, OrderedMods** member, OrderedMods** uniquemember, OrderedMods** membergroup,
               LDAPMod* mod, asyntaxinfo* info, const char* type, char* value, int op);
int insert_one_mod(OrderedMods** list, OrderedMods* rec);
int insert_mbr_mod(OrderedMods** list, OrderedMods* rec);
int mods_cmp(const OrderedMods* a, const OrderedMods* b);
int free_orderedMods(OrderedMods* list);

// In memory. referral_changed is set when the referral attribute changed.
int UpdateEntryStruct(_RDBMRequest* req, entry* e, int* referral_changed, OrderedMods* general, OrderedMods* member,
                      OrderedMods* uniquemember, OrderedMods* membergroup);
int UpdateEntryWithList(OrderedMods* list, entry* e, _RDBMRequest* req, int* referral_changed, int* rdn_result,
                        const ldapDN_elem33* rdn);
int add_values(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info, berval** normalized);
int delete_values(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info, berval** normalized);
int replace_values(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info);

// The tables. fake_member/fake_uniquemember: placeholders added for the
// schema check (cleared when they were removed again).
int UpdateAttributeTables(OrderedMods* list, _RDBMRequest* req, entry* e, int* fake_member, int* fake_uniquemember,
                          int objectclass_changed);
int attrTableAdd(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info, berval** normalized);
int attrTableDelete(_RDBMRequest* req, entry* e, LDAPMod* mod, int* member_deleted, int* uniquemember_deleted,
                    asyntaxinfo* info, berval** normalized);
int attrTableReplace(_RDBMRequest* req, entry* e, LDAPMod* mod, int op, asyntaxinfo* info, berval** normalized);

// The password-type values of an entry: the stored forms on the attribute,
// the clear forms in the entry's saved slots.
int encode_pwd_for_attr_merge(_RDBMRequest* req, berval*** copy, entry* e, int kind, LDAPMod* mod);
int add_vals_to_decoded_list(entry* e, berval** values, int start, int duplicate, asyntaxinfo* info);
int delete_encoded_pwd_list(entry* e, asyntaxinfo* info);
int duplicate_pwd_values(berval*** out, berval** values, int count);

#endif
