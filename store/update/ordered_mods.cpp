/*
 * ordered_mods.cpp - the modifications of an update: filed into the four
 * ordered lists, applied to the entry in memory, then to the value tables.
 *
 * Member values of a group whose members live in the tables are not kept
 * in memory (entry flags 0x02 and 0x04): the in-memory step lets their
 * changes through and the table step decides. Password-type values are kept
 * twice, the stored form on the attribute and the clear form in the
 * entry's saved slot at the same position.
 */
#include "store/update/include/ordered_mods.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/entry_rewrite.h"
#include "store/update/include/group_sets.h"
#include "store/update/include/pwd_values.h"
#include "support/include/catmsg.h"

namespace {

// Removes the LDAP_MOD_BVALUES flag, so LDAP_MOD_REPLACE | LDAP_MOD_BVALUES compares equal to
// LDAP_MOD_REPLACE. The fallback serves records filed without an LDAPMod.
int base_op(const LDAPMod* mod, int fallback) { return mod ? (mod->mod_op & ~LDAP_MOD_BVALUES) : fallback; }

// A null array counts as 0 values, the same as an array holding only its terminator.
int count_values(berval** v) {
  int n = 0;
  while (v && v[n]) ++n;
  return n;
}

berval** values_of(const LDAPMod* mod) { return mod ? mod->mod_bvalues : nullptr; }

bool is_member(const asyntaxinfo* info) { return info && info->asi_wellknown == ATTR_WK_MEMBER; }
bool is_uniquemember(const asyntaxinfo* info) { return info && info->asi_wellknown == ATTR_WK_UNIQUEMEMBER; }
bool is_member_type(const asyntaxinfo* info) { return is_member(info) || is_uniquemember(info); }
// Returns 0 for other attributes, so callers also use the result as the test for "is a member
// type".
unsigned char member_bit(const asyntaxinfo* info) {
  return is_member(info) ? ENTRY_FLAG_MEMBERS : is_uniquemember(info) ? ENTRY_FLAG_UNIQUEMEMBERS : 0;
}

int password_kind(const asyntaxinfo* info) { return info ? getAttrinfoPasswordType(info) : 0; }

// An attribute without type information is compared under SYNTAX_CIS.
int syntax_of(const asyntaxinfo* info) { return info ? static_cast<int>(info->asi_syntax) : SYNTAX_CIS; }

// Whether the presented value equals the stored one: passwords through the
// password comparison (any stored form), others under the syntax.
bool same_value(const asyntaxinfo* info, const berval* given, const berval* stored) {
  if (password_kind(info)) {
    // Passwords cannot be compared byte by byte, because the given value may be clear text while
    // the stored one is encoded. A result of 0 means a match.
    return verify_password(given->bv_val ? given->bv_val : "", static_cast<int>(given->bv_len),
                           stored->bv_val ? stored->bv_val : "", static_cast<int>(stored->bv_len), 0,
                           g_DirKeyData) == 0;
  }
  return value_match(info, given, stored) == 0;
}

// Returns the first matching position, or -1, also when the attribute or its value array is null.
// The position is valid for the saved password slot too, as both arrays run in parallel.
int index_of(const attr* a, const asyntaxinfo* info, const berval* v) {
  for (int i = 0; a && a->a_vals && a->a_vals[i]; ++i)
    if (same_value(info, v, a->a_vals[i])) return i;
  return -1;
}

// Removes value i of the array (freed), keeping the order.
void remove_at(berval** vals, int i) {
  // i must be a valid position. The freed pointer is only tested for null below, not followed.
  // Removing 1 from {A, B, C, null} first gives {A, C, C, null}, then {A, C, null, null}.
  ber_bvfree(vals[i]);
  for (; vals[i]; ++i) vals[i] = vals[i + 1];
}

const char* entry_dn(const entry* e) { return e->e_dn ? e->e_dn : (e->e_ndn ? e->e_ndn : ""); }

// Tells whether a type takes part in the naming value. Options are cut off first, so "cn;lang-en"
// is looked up as "cn".
bool rdn_has_type(const ldapDN_elem33* rdn, const char* type) {
  std::string base(type ? type : "");
  base = base.substr(0, base.find(';'));
  for (int i = 0; rdn && i < rdn->ava_count; ++i)
    if (strcasecmp(rdn->avas[i].type, base.c_str()) == 0) return true;
  // The second pass compares the resolved attribute information, which finds a type written under
  // another of its names in the DN.
  if (asyntaxinfo* info = attr_get_info(base.c_str()))
    for (int i = 0; rdn && i < rdn->ava_count; ++i)
      if (attr_get_info(rdn->avas[i].type) == info) return true;
  return false;
}

// The name test also catches a record whose attribute information is null.
bool is_referral(const OrderedMods* m) {
  return (m->info && m->info->asi_wellknown == -15) || (m->type && strcasecmp(m->type, "ref") == 0);
}

}  // namespace

// ---------------------------------------------------------------- filing

int mods_cmp(const OrderedMods* a, const OrderedMods* b) { return compare_asyntaxinfo(a->info, b->info, a->type, b->type); }

// Keeps the list sorted by mods_cmp. Records that compare equal stay in order of arrival, so a
// delete followed by an add of the same attribute is later applied in that order.
int insert_one_mod(OrderedMods** list, OrderedMods* rec) {
  if (!*list) {
    *list = rec;
    return 0;
  }
  // Strictly greater: an equal record must not go in front of the one filed earlier.
  if (mods_cmp(*list, rec) > 0) {
    rec->next = *list;
    (*list)->prev = rec;
    *list = rec;
    return 0;
  }
  // The head is known to sort at or before rec, so the walk can start there and stop behind the
  // last record that is not greater.
  OrderedMods* at = *list;
  while (at->next && mods_cmp(at->next, rec) <= 0) at = at->next;
  rec->next = at->next;
  rec->prev = at;
  if (at->next) at->next->prev = rec;
  at->next = rec;
  return 0;
}

// Appends without sorting, as the list holds a single attribute type and only the order of arrival
// matters. Like insert_one_mod it relies on next and prev of rec being null, which the calloc in
// insert_mod provides.
int insert_mbr_mod(OrderedMods** list, OrderedMods* rec) {
  if (!*list) {
    *list = rec;
    return 0;
  }
  OrderedMods* at = *list;
  while (at->next) at = at->next;
  at->next = rec;
  rec->prev = at;
  return 0;
}

// Builds a record and files it by the well-known number of its attribute: the three membership
// types have lists of their own, everything else goes to the sorted general list. The record owns
// its type string and norm_vals; mod and value are borrowed and must outlive it.
int insert_mod(OrderedMods** general, OrderedMods** member, OrderedMods** uniquemember, OrderedMods** membergroup,
               LDAPMod* mod, asyntaxinfo* info, const char* type, char* value, int op) {
  auto* rec = static_cast<OrderedMods*>(calloc(1, sizeof(OrderedMods)));
  const int n = count_values(values_of(mod));
  if (rec) rec->type = strdup(type ? type : (mod && mod->mod_type ? mod->mod_type : ""));
  // One zeroed slot for each value plus the terminator, so slot i belongs to value i of the mod,
  // and a mod without values still gets a valid empty array.
  if (rec) rec->norm_vals = static_cast<berval**>(calloc(static_cast<size_t>(n) + 1, sizeof(berval*)));
  if (!rec || !rec->type || !rec->norm_vals) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - insert_mod: calloc failed. Out of memory\n");
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - insert_mod: in file %s near line %d\n", __FILE__, __LINE__);
    // rec may exist with only one of its two buffers. calloc left the other pointer null, which
    // free accepts.
    if (rec) {
      free(rec->type);
      free(rec->norm_vals);
      free(rec);
    }
    return RDBM_LDAP_NO_MEMORY;
  }
  // Works on the record's own copy, so the caller's type string keeps its spelling.
  attr_normalize(rec->type);
  rec->mod = mod;
  // The single value is kept only when there is no LDAPMod to supply the values.
  rec->value = mod ? nullptr : value;
  rec->op = op;
  rec->info = info;
  const int wk = info ? info->asi_wellknown : ATTR_WK_NONE;
  if (wk == ATTR_WK_MEMBER) return insert_mbr_mod(member, rec);
  if (wk == ATTR_WK_UNIQUEMEMBER) return insert_mbr_mod(uniquemember, rec);
  if (wk == ATTR_WK_MEMBERGROUP) return insert_mbr_mod(membergroup, rec);
  return insert_one_mod(general, rec);
}

// Frees the records and what they own. The LDAPMod and the single value stay with their owner.
int free_orderedMods(OrderedMods* list) {
  while (list) {
    OrderedMods* next = list->next;
    for (berval** v = list->norm_vals; v && *v; ++v) ber_bvfree(*v);
    free(list->norm_vals);
    free(list->type);
    free(list);
    list = next;
  }
  return 0;
}

// ---------------------------------------------------------------- passwords

int delete_encoded_pwd_list(entry* e, asyntaxinfo* info) {
  // A negative slot means that the attribute is not a password type; this is reported as an error
  // and nothing is touched.
  const int slot = pwd_slot_of(password_kind(info));
  if (!e || slot < 0) return RDBM_LDAP_OTHER;
  for (berval** v = e->e_saved_pw[slot]; v && *v; ++v) ber_bvfree(*v);
  free(e->e_saved_pw[slot]);
  // Pointer and count are reset together. A null slot afterwards reads as "never filled" in
  // add_vals_to_decoded_list and delete_values.
  e->e_saved_pw[slot] = nullptr;
  e->e_saved_pw_count[slot] = 0;
  return 0;
}

// Appends values to the saved slot of a password attribute. start is the number of values the
// attribute had before the new ones were merged. With duplicate 0 the slot takes over the values
// themselves, and the caller frees only the array that carried them.
int add_vals_to_decoded_list(entry* e, berval** values, int start, int duplicate, asyntaxinfo* info) {
  const int slot = pwd_slot_of(password_kind(info));
  if (!e || slot < 0) return RDBM_LDAP_OTHER;
  const int have = count_values(e->e_saved_pw[slot]);
  const int add = count_values(values);
  // A slot that was never filled starts from the attribute's own values,
  // so that position i of the slot stays value i of the attribute.
  std::vector<berval*> seed;
  // Example: the attribute had 2 values, the slot is empty and 1 value is added. Two copies are
  // seeded, total is 3, and the new value lands at position 2, as on the attribute.
  if (have == 0 && start > 0) {
    attr* a = nullptr;
    for (attr* x = e->e_attrs; x; x = x->a_next)
      if (pwd_slot_of(getAttrPasswordType(x)) == slot) a = x;
    // The attribute may already hold the merged values as well, so the copy stops at start and
    // leaves out the ones appended below.
    for (int i = 0; a && i < start && a->a_vals && a->a_vals[i]; ++i) {
      berval* c = ber_bvdup(a->a_vals[i]);
      if (!c) return RDBM_LDAP_NO_MEMORY;
      seed.push_back(c);
    }
  }
  const size_t total = static_cast<size_t>(have) + seed.size() + static_cast<size_t>(add);
  // The result goes to a separate variable because a failed realloc leaves the old block valid,
  // and the slot still points to it.
  auto* grown = static_cast<berval**>(realloc(e->e_saved_pw[slot], (total + 1) * sizeof(berval*)));
  if (!grown) {
    for (berval* c : seed) ber_bvfree(c);
    return RDBM_LDAP_NO_MEMORY;
  }
  size_t at = static_cast<size_t>(have);
  for (berval* c : seed) grown[at++] = c;
  for (int i = 0; i < add; ++i) {
    grown[at] = duplicate ? ber_bvdup(values[i]) : values[i];
    if (!grown[at]) {
      grown[at] = nullptr;
      e->e_saved_pw[slot] = grown;
      return RDBM_LDAP_NO_MEMORY;
    }
    ++at;
  }
  grown[at] = nullptr;
  e->e_saved_pw[slot] = grown;
  e->e_saved_pw_count[slot] = static_cast<int>(at);
  return 0;
}

// Makes the copies meant for the saved slot: reversible forms are turned back to clear text, the
// SHA form goes through format_password, and other values are copied as given.
int duplicate_pwd_values(berval*** out, berval** values, int count) {
  *out = static_cast<berval**>(calloc(static_cast<size_t>(count) + 1, sizeof(berval*)));
  if (!*out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "duplicate_pwd_values -- out of memory error\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  for (int i = 0; i < count; ++i) {
    const berval* v = values[i];
    // The string supplies the terminating null that a berval need not have, while
    // unformat_password receives no length.
    const std::string text(v->bv_val ? v->bv_val : "", v->bv_len);
    const int code = check_format(text.c_str(), static_cast<unsigned>(text.size()));
    char* made = nullptr;
    // -1 stands for "not converted, copy the original". An empty password decodes to length 0,
    // which still counts as converted.
    int len = -1;
    // The comparison relies on the numbering of the format constants: every code from
    // PWD_FORMAT_AES256 upwards is treated as reversible.
    if (code == PWD_FORMAT_IMASK || code >= PWD_FORMAT_AES256) {
      if (unformat_password(text.c_str(), &made, g_DirKeyData) != 1) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "duplicate_pwd_values -- error in unformat_password\n");
        return 1;
      }
      len = made ? static_cast<int>(strlen(made)) : 0;
    } else if (code == PWD_FORMAT_SHA) {
      len = format_password(PWD_FORMAT_SHA, "wv", g_DirKeyData, text.data(), static_cast<int>(text.size()), &made);
      if (len <= 0) {
        free(made);
        made = nullptr;
        len = -1;
      }
    }
    if (len >= 0) {
      berval bv{static_cast<ber_len_t>(len), made ? made : const_cast<char*>("")};
      (*out)[i] = ber_bvdup(&bv);
      // The buffer can hold the clear password, so it is wiped before its memory goes back to the
      // heap. ber_bvdup has already taken its copy.
      if (made) explicit_bzero(made, static_cast<size_t>(len));
      free(made);
    } else {
      (*out)[i] = ber_bvdup(const_cast<berval*>(v));
    }
    if (!(*out)[i]) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "duplicate_pwd_values -- out of memory error\n");
      return RDBM_LDAP_NO_MEMORY;
    }
  }
  return 0;
}

// Encodes the values of mod for storage and returns in *copy the parallel array for the saved
// slot. The caller then merges the encoded values and hands the copy to add_vals_to_decoded_list.
int encode_pwd_for_attr_merge(_RDBMRequest* req, berval*** copy, entry* e, int kind, LDAPMod* mod) {
  if (!copy || !e || !mod) return RDBM_LDAP_OTHER;
  *copy = nullptr;
  // A userPassword's clear text is never kept: the saved slot gets the
  // stored form, like the attribute.
  const bool clear_copy = kind != ATTR_WK_USERPASSWORD;
  const int n = count_values(mod->mod_bvalues);
  // This copy has to be made before the encoding below, because afterwards mod carries the stored
  // form and the clear text could no longer be taken from it.
  if (clear_copy)
    if (int rc = duplicate_pwd_values(copy, mod->mod_bvalues, n)) return rc;
  int rc = rdbm_attr_encode_pwd_secretkey(req, e, nullptr, 0, 0);
  if (!rc) rc = rdbm_attr_mod_encode_pwd_secretkey(req, mod, kind);
  // For a userPassword the copy is taken after the encoding, so that it matches what the attribute
  // will hold.
  if (!rc && !clear_copy) {
    *copy = static_cast<berval**>(calloc(static_cast<size_t>(n) + 1, sizeof(berval*)));
    for (int i = 0; *copy && i < n; ++i)
      if (!((*copy)[i] = ber_bvdup(mod->mod_bvalues[i]))) rc = RDBM_LDAP_NO_MEMORY;
    if (!*copy) rc = RDBM_LDAP_NO_MEMORY;
  }
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "encode_pwd_for_attr_merge: encode_pwd_secretkey for attribute \"%s\" failed (rc=%d)\n",
               mod->mod_type ? mod->mod_type : "", rc);
    // The arrays are allocated zeroed, so the walk ends at the first value that was not copied.
    for (berval** v = *copy; v && *v; ++v) ber_bvfree(*v);
    free(*copy);
    *copy = nullptr;
  }
  return rc;
}

// ---------------------------------------------------------------- in memory

int add_values(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info, berval**) {
  // Applies an add to the entry in memory. All given values are checked against the existing ones
  // before anything is merged, so a conflict leaves the attribute as it was.
  if (!e || !mod) return RDBM_LDAP_OTHER;
  const unsigned char bit = member_bit(info);
  attr* a = attr_find(e, mod->mod_type, 1, info);
  // Once the entry has members, further ones are not merged or checked for duplicates here. The
  // first members of an entry with neither flag nor attribute do go through the normal path below.
  if (bit && ((e->e_flags & bit) || a)) {
    // The group's member values live in their table.
    e->e_flags |= bit;
    return 0;
  }
  std::vector<berval*> adding;
  std::vector<long> ignored;
  for (berval** v = mod->mod_bvalues; v && *v; ++v) {
    if (a && index_of(a, info, *v) >= 0) {
      // The length test comes first because strncasecmp looks at 3 characters only and would also
      // accept a longer name that starts with "top".
      if (info && info->asi_wellknown == ATTR_WK_OBJECTCLASS && (*v)->bv_len == 3 &&
          strncasecmp((*v)->bv_val, "TOP", 3) == 0) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "add_values: Adding objectclass top when already there\n");
        // Positions are collected in ascending order and removed from the highest down, so a
        // removal does not shift those still to come: with {0, 2}, value 2 goes first and 0 is
        // still right.
        ignored.push_back(v - mod->mod_bvalues);
        continue;
      }
      // 20 is the LDAP result for a value that already exists.
      PrintMessage(RDBM_CATALOG, 2, 66, mod->mod_type, attr_value_for_message(mod->mod_type, *v, "----").c_str());
      return 20;
    }
    adding.push_back(*v);
  }
  // A value left out here is left out of the table too.
  for (auto it = ignored.rbegin(); it != ignored.rend(); ++it) remove_at(mod->mod_bvalues, static_cast<int>(*it));
  // Nothing is left when the mod had no values or gave only "top" for an entry that has it.
  if (adding.empty()) return 0;
  adding.push_back(nullptr);
  const int kind = password_kind(info);
  berval** copy = nullptr;
  // Has to be counted before attr_merge, which lengthens the attribute. Afterwards old and new
  // values could not be told apart.
  const int start = a ? count_values(a->a_vals) : 0;
  if (kind) {
    LDAPMod part = *mod;
    // part is a shallow copy that borrows the berval pointers from mod; it owns nothing and must
    // not be freed.
    part.mod_bvalues = adding.data();
    if (int rc = encode_pwd_for_attr_merge(req, &copy, e, kind, &part)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "add_values: encode_pwd_for_attr_merge failed\n");
      return rc;
    }
  }
  if (attr_merge(e, mod->mod_type, adding.data(), 0, 1, info) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "add_values: add attribute values for attribute \"%s\" in entry structure in memory failed\n",
               mod->mod_type);
    for (berval** v = copy; v && *v; ++v) ber_bvfree(*v);
    free(copy);
    return RDBM_LDAP_NO_MEMORY;
  }
  if (kind) {
    // duplicate is 0, so the slot takes the copied values and only the outer array is freed below.
    int rc = add_vals_to_decoded_list(e, copy, start, 0, info);
    free(copy);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "add_values: add_vals_to_decoded_list failed\n");
      return rc;
    }
  }
  return 0;
}

// Applies a delete to the entry in memory. No values means the whole attribute. For passwords it
// also rewrites the given values in mod to their stored form, which the table step later uses to
// find the rows.
int delete_values(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info, berval**) {
  if (!e || !mod) return RDBM_LDAP_OTHER;
  const unsigned char bit = member_bit(info);
  const int kind = password_kind(info);
  berval** vals = mod->mod_bvalues;
  if (!vals || !vals[0]) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "delete_values: removing entire attribute \"%s\"\n", mod->mod_type);
    int rc = attr_delete(e, mod->mod_type, 0);
    // 16 means no such attribute. For member types a missing attribute is no error, because their
    // values may exist in the table only.
    if (rc != 0 && !bit) return 16;
    e->e_flags &= static_cast<unsigned char>(~bit);
    if (kind) delete_encoded_pwd_list(e, info);
    return 0;
  }
  attr* a = attr_find(e, mod->mod_type, 1, info);
  if (!a) {
    // The flag says that members exist outside memory, so the delete is let through.
    if (bit && (e->e_flags & bit)) return 0;
    PrintMessage(RDBM_CATALOG, 2, 67, entry_dn(e), mod->mod_type);
    return 16;
  }
  const int slot = pwd_slot_of(kind);
  const int total = count_values(vals);
  for (int i = 0; i < total; ++i) {
    const int at = index_of(a, info, vals[i]);
    if (at < 0) {
      // An unknown member may still have a row, so it is skipped here, while for other attributes
      // it is an error.
      if (bit) continue;
      PrintMessage(RDBM_CATALOG, 2, 68, entry_dn(e), mod->mod_type,
                   attr_value_for_message(mod->mod_type, vals[i], "----").c_str());
      return 16;
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "delete_values: found value to be deleted for attribute \"%s\"\n", mod->mod_type);
    if (kind) {
      // The table row holds the stored form: the one on the attribute, or
      // in the slot while the entry is decoded.
      const bool stored_on_attr = (e->e_flags & ENTRY_FLAG_SECRETS_STORED) || !e->e_saved_pw[slot];
      berval* stored = stored_on_attr ? a->a_vals[at]
                                      : (at < count_values(e->e_saved_pw[slot]) ? e->e_saved_pw[slot][at] : nullptr);
      if (stored) {
        berval* c = ber_bvdup(stored);
        if (!c) return RDBM_LDAP_NO_MEMORY;
        // The array entry is swapped inside mod itself. The copy is made first, so a failed
        // allocation leaves the original value in place.
        ber_bvfree(vals[i]);
        vals[i] = c;
      }
      // The same position is removed from the slot, so that slot and attribute stay in step for
      // the values after it.
      if (e->e_saved_pw[slot] && at < count_values(e->e_saved_pw[slot])) {
        remove_at(e->e_saved_pw[slot], at);
        --e->e_saved_pw_count[slot];
      }
    }
    const bool last_stored = count_values(a->a_vals) == 1;
    if (last_stored) {
      // Example: one value is left and two are given. The first matches, i is 0 and total - 1 is
      // 1, so the request asks for more than there is and ends with 16.
      if (!bit && i != total - 1) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE,
                   "delete_values: delete_values failed: cannot delete more values than exist for the attr\n");
        return 16;
      }
      if (!bit)
        RDBM_DEBUG(RDBM_LEVEL_TRACE,
                   "delete_values: deleting last value for attribute \"%s\" - removing entire attribute\n",
                   mod->mod_type);
      // The attribute goes as a whole, so that no attribute with an empty value list stays on the
      // entry.
      attr_delete(e, mod->mod_type, 0);
      if (kind) delete_encoded_pwd_list(e, info);
      if (bit) {
        // The remaining members cannot be matched in memory any more and are left to the table
        // step.
        a = nullptr;
        break;
      }
      return 0;
    }
    remove_at(a->a_vals, at);
  }
  (void)req;
  return 0;
}

// Deletes the attribute and merges the new values. A return of 16 is a signal rather than a
// failure: the attribute was not there, and UpdateEntryWithList changes the operation for the
// table step accordingly.
int replace_values(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info) {
  if (!e || !mod) return RDBM_LDAP_OTHER;
  const unsigned char bit = member_bit(info);
  const int kind = password_kind(info);
  bool as_add = false;
  // A member type that is only flagged counts as present, because its old rows still have to be
  // deleted from the table.
  if (attr_delete(e, mod->mod_type, 0) != 0 && !(bit && (e->e_flags & bit))) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE,
               "replace_values: delete attribute \"%s\" in entry structure in memory failed, treat replace as an "
               "add\n",
               mod->mod_type);
    as_add = true;
  }
  const bool with_values = mod->mod_bvalues && mod->mod_bvalues[0];
  berval** copy = nullptr;
  if (kind) {
    // The old slot must go before the new values are stored, or they would be appended behind the
    // saved copies of the replaced ones.
    if (delete_encoded_pwd_list(e, info)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "replace_values: delete_encoded_pwd_list failed\n");
    if (with_values) {
      if (int rc = encode_pwd_for_attr_merge(req, &copy, e, kind, mod)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "replace_values: encode_pwd_for_attr_merge failed\n");
        return rc;
      }
    }
  }
  if (with_values) {
    if (attr_merge(e, mod->mod_type, mod->mod_bvalues, 0, 1, info) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "replace_values: add attribute values for attribute \"%s\" in entry structure in memory failed\n",
                 mod->mod_type);
      for (berval** v = copy; v && *v; ++v) ber_bvfree(*v);
      free(copy);
      return RDBM_LDAP_NO_MEMORY;
    }
    if (kind) {
      // start is 0 because the attribute was deleted above, so there are no earlier values to seed
      // the slot with.
      int rc = add_vals_to_decoded_list(e, copy, 0, 0, info);
      free(copy);
      if (rc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "replace_values: add_vals_to_decoded_list failed\n");
        return rc;
      }
    }
  } else {
    // A replace without values removes all members, so the flag must not claim any.
    e->e_flags &= static_cast<unsigned char>(~bit);
  }
  return as_add ? 16 : 0;
}

// Applies one list to the entry in record order and stops at the first error. It also leaves notes
// for later steps: *referral_changed, *rdn_result and, for a replace, the operation the tables
// need in m->op.
int UpdateEntryWithList(OrderedMods* list, entry* e, _RDBMRequest* req, int* referral_changed, int* rdn_result,
                        const ldapDN_elem33* rdn) {
  for (OrderedMods* m = list; m; m = m->next) {
    const int op = base_op(m->mod, m->op);
    // Only a suspicion at this point: a later modification may put the naming value back, so
    // UpdateEntryStruct judges it once all lists are applied.
    if ((op == LDAP_MOD_DELETE || op == LDAP_MOD_REPLACE) && rdn_has_type(rdn, m->type)) *rdn_result = 67;
    if (req && req->op && req->op->o_abandoned) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateEntryWithList: within UpdateEntryStruct loop, terminated by abandon\n");
      return 88;
    }
    if (is_referral(m)) *referral_changed = 1;
    int rc = 0;
    switch (op) {
      case LDAP_MOD_ADD:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateEntryWithList: adding the values...\n");
        rc = add_values(req, e, m->mod, m->info, m->norm_vals);
        break;
      case LDAP_MOD_DELETE:
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateEntryWithList: deleting the values...\n");
        rc = delete_values(req, e, m->mod, m->info, m->norm_vals);
        break;
      case LDAP_MOD_REPLACE: {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateEntryWithList: replacing the values...\n");
        const bool with_values = m->mod && m->mod->mod_bvalues && m->mod->mod_bvalues[0];
        rc = replace_values(req, e, m->mod, m->info);
        if (rc == 16) {
          // Example: replacing an absent description with "x" becomes an add, so the tables skip
          // the delete. Replacing it with nothing becomes ORDERED_MOD_NONE and touches no rows.
          m->op = with_values ? LDAP_MOD_ADD : ORDERED_MOD_NONE;
          rc = 0;
        } else if (rc == 0 && !with_values) {
          // The attribute existed and nothing takes its place, so the tables need the delete
          // without an insert.
          m->op = LDAP_MOD_DELETE;
        }
        break;
      }
      default:
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "UpdateEntryWithList: invalid mod_op (%d)\n", op);
        return 80;
    }
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateEntryWithList: rc=%d from add/delete/replace_values\n", rc);
      // The test looks at the request and not at the attribute. The conflicting modification is
      // dropped in memory and the loop goes on with the next one.
      if (rc == 20 && req && req->op && req->op->o_no_conflict) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateAttributeTables: Ignore this error for group membership replication.\n");
        continue;
      }
      return rc;
    }
  }
  return 0;
}

// Applies the four lists to the entry in memory, then makes sure that the naming values are still
// there. It has to run before UpdateAttributeTables, which reads the changed entry and the m->op
// values set on the way.
int UpdateEntryStruct(_RDBMRequest* req, entry* e, int* referral_changed, OrderedMods* general, OrderedMods* member,
                      OrderedMods* uniquemember, OrderedMods* membergroup) {
  ldap_escDN* dn = parse_escDN(e->e_dn ? e->e_dn : e->e_ndn, 0, 1);
  if (!dn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateEntryStruct: calloc failed. Out of memory\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  if (dn->errcode) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "UpdateEntryStruct: Bad DN [%s]\n", e->e_dn ? e->e_dn : "");
    free_ldap_escDN(&dn);
    return 21;
  }
  // Points into dn, so dn may be freed only after the check at the end.
  const ldapDN_elem33* rdn = dn->elems;
  *referral_changed = 0;
  int rdn_result = 0, rc = 0;
  for (OrderedMods* list : {general, member, uniquemember, membergroup})
    if ((rc = UpdateEntryWithList(list, e, req, referral_changed, &rdn_result, rdn))) break;
  // Example for "cn=a,o=x": deleting cn "a" and adding it again passes, while replacing cn with
  // "b" gives 67, not allowed on the RDN. In a multi-valued RDN each part must still be present.
  if (!rc && rdn_result == 67) {
    for (int i = 0; rdn && i < rdn->ava_count; ++i) {
      attr* a = attr_find(e, rdn->avas[i].type, 1, nullptr);
      const char* v = rdn->avas[i].value ? rdn->avas[i].value : "";
      berval bv{static_cast<ber_len_t>(strlen(v)), const_cast<char*>(v)};
      if (!a || value_find(a, &bv, a->a_info ? static_cast<int>(a->a_info->asi_syntax) : syntax_of(attr_get_info(rdn->avas[i].type)), 3) != 0) {
        rc = 67;
        break;
      }
    }
  }
  free_ldap_escDN(&dn);
  return rc;
}

// ---------------------------------------------------------------- tables

int attrTableAdd(_RDBMRequest* req, entry* e, LDAPMod* mod, asyntaxinfo* info, berval** normalized) {
  int rc = rdbm_attr_add_values(req, mod->mod_type, static_cast<long>(e->e_id), mod->mod_bvalues,
                                is_member_type(info) ? int{ATTR_ADD_MEMBERS} : int{ATTR_ADD_PLAIN}, e->e_ndn, info,
                                normalized);
  if (rc)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "attrTableAdd: add attribute values for attribute \"%s\" in table failed (rc=%d)\n",
               mod->mod_type, rc);
  return rc;
}

int attrTableDelete(_RDBMRequest* req, entry* e, LDAPMod* mod, int* member_deleted, int* uniquemember_deleted,
                    asyntaxinfo* info, berval** normalized) {
  // Noted before any row is touched, so that UpdateAttributeTables later checks whether members
  // are left.
  if (is_member(info)) *member_deleted = 1;
  if (is_uniquemember(info)) *uniquemember_deleted = 1;
  const bool with_values = mod->mod_bvalues && mod->mod_bvalues[0];
  // If the in-memory step removed the attribute together with its last value, the lookup finds
  // nothing and one call deletes all rows. Member types go value by value, since memory does not
  // show which rows remain.
  if (with_values && (is_member_type(info) || attr_find(e, mod->mod_type, 1, info))) {
    for (int i = 0; mod->mod_bvalues[i]; ++i) {
      berval* one[] = {mod->mod_bvalues[i], nullptr};
      // An empty slot is passed as null, meaning that no normalized form is supplied.
      berval** norm = normalized && normalized[i] ? &normalized[i] : nullptr;
      int rc = rdbm_attr_del_value(req, mod->mod_type, static_cast<long>(e->e_id), one, info, norm);
      if (rc == 16) {
        PrintMessage(RDBM_CATALOG, 2, 68, entry_dn(e), mod->mod_type,
                     attr_value_for_message(mod->mod_type, mod->mod_bvalues[i], "----").c_str());
        return 16;
      }
      if (rc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "attrTableDelete: delete value for attribute \"%s\" in table failed (rc=%d)\n",
                   mod->mod_type, rc);
        return rc;
      }
    }
    return 0;
  }
  int rc = rdbm_attr_del_values(req, mod->mod_type, static_cast<long>(e->e_id), info);
  if (rc)
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "attrTableDelete: delete attribute values for attribute \"%s\" in table failed (rc=%d)\n",
               mod->mod_type, rc);
  return rc;
}

// op is the one adjusted by UpdateEntryWithList, not the one in mod: ORDERED_MOD_NONE does
// nothing, an add skips the delete, and a delete skips the insert.
int attrTableReplace(_RDBMRequest* req, entry* e, LDAPMod* mod, int op, asyntaxinfo* info, berval** normalized) {
  if (op == ORDERED_MOD_NONE) return 0;
  if (op == LDAP_MOD_REPLACE || op == LDAP_MOD_DELETE) {
    int rc = rdbm_attr_del_values(req, mod->mod_type, static_cast<long>(e->e_id), info);
    // 16 only says that there were no rows to remove, which is no obstacle to the insert.
    if (rc && rc != 16)
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - attrTableReplace: delete attribute values for attribute \"%s\" in table failed (rc=%d). "
                 "treat like add\n",
                 mod->mod_type, rc);
    // A deadlock, time-out or lost connection has ended the database
    // transaction: the insert would run in a new one and commit half of
    // the modify.
    if (rc == 85 || rc == 3 || rc == 91) return rc;
    if (op == LDAP_MOD_DELETE) return rc == 16 ? 0 : rc;
  }
  return attrTableAdd(req, e, mod, info, normalized);
}

namespace {

// Once the last member row of a type went, a placeholder added for the
// schema check goes too and the entry is checked and written again.
int recheck_after_placeholder(_RDBMRequest* req, entry* e) {
  attr* uuid = attr_find(e, "orv-entryUUID", 1, nullptr);
  // Copied into a string because attr_delete takes the attribute off the entry before the value is
  // needed again.
  std::string saved = uuid && uuid->a_vals && uuid->a_vals[0] ? std::string(uuid->a_vals[0]->bv_val) : "";
  if (uuid) attr_delete(e, "orv-entryUUID", 0);
  int oc = 0;
  int rc = ldcf_api_schema_check(e, &oc, 0);
  // For such a replicated change an object class violation (65) is accepted, and the entry is
  // still written.
  if (rc == 65 && req->op && req->op->o_repl && req->op->o_no_conflict) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateAttributeTables: The replicated change for group '%s' deleted the last member.\n",
               entry_dn(e));
    rc = 0;
  }
  // The UUID is put back before the result of the check is looked at, so a rejected entry keeps it
  // too.
  if (!saved.empty()) {
    int urc = AddMergeEntryUUID(saved.c_str(), e, 0);
    if (urc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateAttributeTables: bizarre error in AddMergeEntryUUID (rc3=%d)\n", urc);
      return urc;
    }
  }
  if (rc) return schema_result(rc);
  return UpdateEntryTables(req, e);
}

}  // namespace

// Carries one list over to the value tables, using the entry as the in-memory step left it. Once
// all records are done, it checks whether a delete or replace took the last member of a type.
int UpdateAttributeTables(OrderedMods* list, _RDBMRequest* req, entry* e, int* fake_member, int* fake_uniquemember,
                          int objectclass_changed) {
  int member_deleted = 0, uniquemember_deleted = 0;
  for (OrderedMods* m = list; m; m = m->next) {
    int rc = 0;
    if (!m->mod) continue;
    // Taken from mod because m->op may have been rewritten; only the replace branch uses the
    // adjusted value.
    const int original = base_op(m->mod, m->op);
    // All objectclass rows are rewritten from the entry in memory, not from the values of the
    // modification. A second objectclass record would therefore produce the same rows again.
    if (m->info && m->info->asi_wellknown == ATTR_WK_OBJECTCLASS && objectclass_changed) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateAttributeTables: modify objectclass - replacing values in table\n");
      rc = rdbm_attr_del_values(req, "objectclass", static_cast<long>(e->e_id), m->info);
      attr* oc = attr_find(e, "objectclass", 1, nullptr);
      if ((!rc || rc == 16) && oc)
        rc = rdbm_attr_add_values(req, "objectclass", static_cast<long>(e->e_id), oc->a_vals, ATTR_ADD_PLAIN,
                                  e->e_ndn, m->info, nullptr);
      m->op = LDAP_MOD_REPLACE;
    } else if (original == LDAP_MOD_ADD) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateAttributeTables: adding the values to the attr tables...\n");
      rc = attrTableAdd(req, e, m->mod, m->info, m->norm_vals);
    } else if (original == LDAP_MOD_DELETE) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateAttributeTables: deleting the values from the attr tables...\n");
      rc = attrTableDelete(req, e, m->mod, &member_deleted, &uniquemember_deleted, m->info, m->norm_vals);
      if (rc == 16) rc = 0;
    } else if (original == LDAP_MOD_REPLACE) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "UpdateAttributeTables: replacing the values in the attr tables...\n");
      // A replace that became an add or nothing has removed no rows, so it cannot have taken the
      // last member.
      if (m->op == LDAP_MOD_REPLACE || m->op == LDAP_MOD_DELETE) {
        if (is_member(m->info)) member_deleted = 1;
        if (is_uniquemember(m->info)) uniquemember_deleted = 1;
      }
      rc = attrTableReplace(req, e, m->mod, m->op, m->info, m->norm_vals);
    } else {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "UpdateAttributeTables: invalid mod_op (%d)\n", original);
      rc = 80;
    }
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateAttributeTables: rc = %d from add/delete/replace Attr Tables\n", rc);
      return rc;
    }
  }
  bool recheck = false;
  const struct {
    int deleted;
    const char* type;
    unsigned char bit;
    int* fake;
  } kinds[] = {{member_deleted, "member", ENTRY_FLAG_MEMBERS, fake_member},
               {uniquemember_deleted, "uniquemember", ENTRY_FLAG_UNIQUEMEMBERS, fake_uniquemember}};
  for (const auto& k : kinds) {
    if (!k.deleted) continue;
    // The flag is read back from the database, because the entry in memory cannot tell whether
    // member rows remain.
    if (int rc = SetMemberFlagFromDB(req->hdbc_entry->hdbc, e, k.type, nullptr)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateAttributeTables: Failure in SetMemberFlagFromDB for attribute %s for eid %d",
                 k.type, e->e_id);
      return rc;
    }
    // Only an entry with no rows left and a placeholder noted by the caller needs the cleanup; a
    // null fake pointer switches it off for that type.
    if (!(e->e_flags & k.bit) && k.fake && *k.fake == 1) {
      remove_fake_members(e, k.bit == ENTRY_FLAG_MEMBERS, k.bit == ENTRY_FLAG_UNIQUEMEMBERS);
      *k.fake = 0;
      recheck = true;
    }
  }
  // Done once after both types, so the entry is checked and written a single time even if both
  // lost their last member.
  return recheck ? recheck_after_placeholder(req, e) : 0;
}
