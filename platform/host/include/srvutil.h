/*
 * srvutil.h - the host's utility library: data model, DNs, LDIF, filters,
 * containers and small utilities.
 *
 * C interface over the records of slap_records.h. Memory: every char* or
 * record a function returns "new" is malloc'ed and belongs to the caller
 * (free, or the matching *_free). No function reads past the end of the
 * text or buffer it is given.
 */
#ifndef WEV_HOST_SRVUTIL_H
#define WEV_HOST_SRVUTIL_H

#include <stddef.h>

#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

/* LDAP result codes the utilities return. */
#define SRV_LDAP_SUCCESS 0
#define SRV_LDAP_NO_SUCH_ATTRIBUTE 16
#define SRV_LDAP_INVALID_SYNTAX 21
#define SRV_LDAP_INVALID_DN_SYNTAX 34
#define SRV_LDAP_TYPE_OR_VALUE_EXISTS 20
#define SRV_LDAP_CONSTRAINT_VIOLATION 19
#define SRV_LDAP_NO_MEMORY 90

/* ---- Memory and string arrays ---- */
WEV_EXPORT char *slapi_ch_strdup(const char *s);
WEV_EXPORT void *slapi_ch_malloc(size_t n);
WEV_EXPORT void *slapi_ch_calloc(size_t n, size_t size);
/* Appends s (taken over) to the null-terminated array *a. 0 or 90. */
WEV_EXPORT int charray_add(char ***a, char *s);
WEV_EXPORT char **charray_dup(char **a);
WEV_EXPORT void charray_free(char **a);
/* Appends copies of every string of s to *a. 0 or 90. */
WEV_EXPORT int charray_merge_copy(char ***a, char **s);
/* 1 when s is in a (case-insensitive), else 0. */
WEV_EXPORT int charray_inlist(char **a, const char *s);
/* Index of s in a (case-insensitive), or -1. */
WEV_EXPORT int charray_inlist_with_index(char **a, const char *s);
/* In-place upper-casing of ASCII and of the Latin, Greek and Cyrillic
 * letters of UTF-8 text (a letter keeps its encoded length). */
WEV_EXPORT void utfToUpper(char *s);

/* ---- Values ---- */
/* Normalises *v in place for the syntax bits: outer blanks dropped and inner
 * runs of blanks made one for the character syntaxes, an integer without
 * leading zeros or "+". Returns 0, 21 for an invalid integer, or 34 when
 * the syntax is case-ignore (bit 0x10): the caller then upper-cases. */
WEV_EXPORT int value_normalize(char **v, int syntax);
/* Full normalisation of bv in place, upper-casing included. 0 or 21. */
WEV_EXPORT int value_normalize_berval(struct berval *bv, int syntax, int unused);
/* Compares by syntax (normalised copies). <0, 0, >0; mode is 2 or 3. */
WEV_EXPORT int value_cmp(const struct berval *a, const struct berval *b, int syntax, int mode);
/* 0 when a holds a value equal to bv under the syntax, else -1. */
WEV_EXPORT int value_find(const attr *a, const struct berval *bv, int syntax, int mode);
WEV_EXPORT int value_find_short_list(const attr *a, const char *text, int len);
/* 0 when text is a decimal integer ("-" or "+" allowed), else 21. */
WEV_EXPORT int int_str_check(const char *text);
/* Syntax check of a value. 0 or 21. */
WEV_EXPORT int check_syntax(int syntax, const struct berval *v);
/* The value against its type's syntax OID as RFC 4517 defines it (Boolean
 * also in lower case; UTF-8 itself is not checked here). 0 or 21. */
WEV_EXPORT int value_check_syntax(const asyntaxinfo *info, const struct berval *v);
/* 0 when a and b are equal under the type's equality rule: the syntax
 * bits, with DN values in their normal form. */
WEV_EXPORT int value_match(const asyntaxinfo *info, const struct berval *a, const struct berval *b);
/* Parses generalized time (YYYYMMDDHH[MM[SS]][.f...](Z|+hhmm|-hhmm));
 * with flag 0x100 UTC time (YYMMDDHHMM[SS](Z|+hhmm|-hhmm)). The result is in
 * UTC. Null and *rc 21 for an invalid text, *rc 90 out of memory. */
WEV_EXPORT TIMESTAMP_STRUCT *str2timestamp(const char *text, int flags, int *rc);

/* The normal form of a value for an attribute table's value column (as
 * value_normalize_berval: blanks squeezed, case-ignore upper-cased,
 * integers canonical). *out a new text. 0, 21 invalid, 90. */
WEV_EXPORT int value_normalize_for_tables(const char *in, char **out, int syntax);
/* The value in the form its column binds, as new memory: an int for the
 * integer and boolean syntaxes (TRUE 1, FALSE 0; out of the 32-bit range
 * invalid), a TIMESTAMP_STRUCT for the time syntaxes, else the normalised
 * text. Null with *rc 21 invalid or 90; *rc 0 on success. */
WEV_EXPORT void *str2syntaxvalue(const char *v, int syntax, int *rc);

/* ---- Language tags ---- */
/* The language-tag options of an attribute description joined by ";"
 * (lower-cased when lower is set) into *tags, a new text, or null when it
 * has none. 0, 21 for a malformed tag or an empty option, 90. */
WEV_EXPORT int parse_language_tags(const char *type, int unused, char **tags, int lower);
/* The same into buf (lower-cased; "" when none). 89 when it does not fit. */
WEV_EXPORT int parse_language_tags_with_buffer(const char *type, char *buf, size_t size);
/* 1 when the description carries a well-formed language tag, else 0. */
WEV_EXPORT int contains_valid_language_tag(const char *type);
/* The server's language-tag setting (off by default). */
WEV_EXPORT void set_g_language_tags_enabled(int on);
WEV_EXPORT int get_g_language_tags_enabled(void);

/* ---- Entries and attributes ---- */
WEV_EXPORT entry *slapi_entry_alloc(void);
WEV_EXPORT void entry_free(entry *e);
WEV_EXPORT void slapi_entry_free(entry *e);
WEV_EXPORT entry *slapi_entry_dup(const entry *e);
/* Gives a packed entry (ENTRY_FLAG_PACKED, as str2entry_memberFix makes
 * them) attributes and values of their own, so that they may be changed
 * and freed one by one; nothing for any other entry. The functions here
 * that change an entry's attributes do it themselves; code that changes
 * a_vals, a_type or a value in place calls it first. 0, or -1 (out of
 * memory: the entry is left as it was). */
WEV_EXPORT int entry_unpack(entry *e);
/* Sets the DN (copied) and its normalised form. */
WEV_EXPORT void slapi_entry_set_dn(entry *e, const char *dn);
/* Sets the DN (copied) as given, its normalised form left to
   slapi_entry_get_ndn: for entries that pass through (a proxied server's)
   whose normal form is seldom asked for. */
WEV_EXPORT void slapi_entry_set_dn_as_given(entry *e, const char *dn);
WEV_EXPORT char *slapi_entry_get_dn(const entry *e);
/* The normalised DN, made from the DN when the entry has none yet; null
   when there is no DN or it does not normalise. */
WEV_EXPORT const char *slapi_entry_get_ndn(entry *e);
/* Lower-cases an attribute type in place. */
WEV_EXPORT void attr_normalize(char *type);
/* The attribute of e with that type (case-insensitive), or null. */
WEV_EXPORT attr *attr_find(const entry *e, const char *type, int unused, asyntaxinfo *info);
WEV_EXPORT int slapi_entry_attr_find(const entry *e, const char *type, attr **a);
WEV_EXPORT int slapi_attr_get_values(const attr *a, struct berval ***vals);
/* Adds copies of vals to the attribute type of e (made when missing).
 * skipdup: a value already present is not added again; normalize: the
 * duplicate test compares normalised values. 0, or -1 on bad arguments or
 * memory. */
WEV_EXPORT int attr_merge(entry *e, const char *type, struct berval **vals, int skipdup,
                          int normalize, asyntaxinfo *info);
WEV_EXPORT int slapi_entry_attr_merge(entry *e, const char *type, struct berval **vals);
/* Appends nvals copies of vals to the attribute without a duplicate test.
 * index is the position of the first value within the attribute (0 makes
 * the attribute when missing and restarts *count and *cap); *count and
 * *cap follow the value array, which grows by doubling. 0 or -1. */
WEV_EXPORT int attr_merge_fast(entry *e, const char *type, struct berval **vals, int index,
                               int nvals, int *count, int *cap, asyntaxinfo *info);
/* Fills a_nvals with the normal forms of the values (one per form). 0 or
 * 90. */
WEV_EXPORT int create_normalized_values(attr *a);
/* The first attribute of e that is type or type with language tags. */
WEV_EXPORT attr *attr_find_attr_or_lang_tag_version(const entry *e, const char *type);
/* The next such attribute after `after`, or null. */
WEV_EXPORT attr *attr_find_next_attr_match(attr *after, const char *type);
/* Removes the attribute: 0 removed, 1 absent, -1 bad arguments. */
WEV_EXPORT int attr_delete(entry *e, const char *type, int unused);
/* Deletes the values of mod (all values when it has none) from e. 0, or 16
 * when the attribute or a value is absent. */
WEV_EXPORT int delete_values_from_entry(entry *e, const LDAPMod *mod);
/* The referral rule of an entry: one of object class referral must carry
 * ref values that are all LDAP URLs, else 65; any other entry 0. */
WEV_EXPORT int checkReferral(const entry *e);
/* Calls fn(type, value, arg) for every value; -6 from fn stops (0). */
typedef int (*flatattr_fn)(const char *type, const struct berval *value, void *arg);
WEV_EXPORT int flatattr_apply(const entry *e, flatattr_fn fn, void *arg);
/* Syntax bits of a type for filter work: from the schema when one is
 * loaded (0 for a type it does not know), else case-ignore. */
WEV_EXPORT int attr_syntax_for_filter(const char *type);

/* The password type of a record, attribute or modification: 22
 * userpassword, 23 secretkey, -21 replicacredentials, -22
 * orv-replicakeypwd; 0 for any other type. */
WEV_EXPORT int getAttrinfoPasswordType(const asyntaxinfo *info);
WEV_EXPORT int getAttrPasswordType(const attr *a);
WEV_EXPORT int getModPasswordType(const LDAPMod *m);
/* 1 for a password type or a type of access class sensitive or critical:
 * its values are not shown in traces. */
WEV_EXPORT int isEncryptedOrSensitiveAttrType(const char *type);
/* 1 when e holds value for type (compared under syntax, 0: the
 * attribute's own), else 0. */
WEV_EXPORT int verify_attribute(const entry *e, const char *type, const char *value, int syntax);
/* The order of attribute descriptions: canonical name, then options,
 * without regard to case. <0, 0, >0. Records may be null. */
WEV_EXPORT int compare_asyntaxinfo(const asyntaxinfo *a, const asyntaxinfo *b, const char *typeA,
                                   const char *typeB);
/* Non-zero when attribute names go to clients as stored (the default),
 * 0 when they are lower-cased. */
WEV_EXPORT int convertAttrLowerCase(void);
WEV_EXPORT void setConvertAttrLowerCase(int namesAsStored);

/* ---- DNs ---- */
/* Parses and normalises a DN. With schema: types and case-ignore values
 * upper case, no blanks around separators; light: types upper case,
 * values as given. Null only when out of memory; a DN that does not parse
 * gives errcode 34 and an empty ndn. A value with an escaped zero byte is
 * refused. */
WEV_EXPORT ldap_escDN *dn_normalize_esc(const char *dn);
WEV_EXPORT ldap_escDN *dn_normalize_light_esc(const char *dn);
WEV_EXPORT void free_ldap_escDN(ldap_escDN **p);
/* Normalised copy, or null for an invalid DN. */
WEV_EXPORT char *slapi_dn_normalize_v3(const char *dn);
/* Non-zero when dn is at or below suffix (both normalised). */
WEV_EXPORT int dn_issuffix_norm(const char *dn, const char *suffix);
/* The same for DNs as given (normalised here). */
WEV_EXPORT int dn_issuffix(const char *dn, const char *suffix);
/* The same for a normalised dn and a suffix as configured, in any form
 * (its normal form kept from call to call); *depth (may be null) gets the
 * length of that normal form. 0 for a suffix that is no valid DN. */
WEV_EXPORT int dn_issuffix_configured(const char *ndn, const char *suffix, size_t *depth);
/* The parent of a normalised DN, or null at the top. */
WEV_EXPORT char *dn_parent_norm(_Backend *be, const char *ndn);
/* *parent gets the parent of dn as given (null at the top). 0 or 34. */
WEV_EXPORT int dn_get_parent(_Backend *be, const char *dn, char **parent);
WEV_EXPORT int dn_get_parent_norm(_Backend *be, const char *ndn, char **parent, int unused);
/* Replaces *dn by its normal form (the old text is freed); flag 1 uses
 * the schema, 0 the light form. 0, or 34 (the text is left). */
WEV_EXPORT int replace_DN(char **dn, int flag);
/* Non-zero when dn is the DN of a master server of g_masterSrvInfoList. */
WEV_EXPORT int checkMasterSrvDn(void *ctx, const char *dn);
/* The RDN values of a DN as "type=value" texts (escapes resolved). */
WEV_EXPORT char **expand_rdn_esc(const char *dn);
/* Parses a DN into its record with the RDN chain (elems). flags are kept
 * for callers and not used; withSchema 1 normalises as dn_normalize_esc,
 * 0 as dn_normalize_light_esc. Null only when out of memory. */
WEV_EXPORT ldap_escDN *parse_escDN(const char *dn, int flags, int withSchema);
/* The first RDN of a DN as a new element, or null when the DN does not
 * parse or is empty. */
WEV_EXPORT ldapDN_elem33 *parse_escRDN(const char *dn);
/* A new empty element (free_ldapDN_elem33 frees a chain of them). */
WEV_EXPORT ldapDN_elem33 *new_ldapDN_elem33(void);
WEV_EXPORT void free_ldapDN_elem33(ldapDN_elem33 *chain);
/* Non-zero when the two RDNs are equal: the same assertions in any order,
 * types and case-ignore values compared upper-cased. */
WEV_EXPORT int compare_ldapDN_elem33(const ldapDN_elem33 *a, const ldapDN_elem33 *b);

/* ---- LDIF ---- */
/* Next line of *next (cut at "\n", continuation lines joined in place), or
 * null at the end. */
WEV_EXPORT char *str_getline(char **next);
/* Splits "type: value", "type:: base64" or "type:< url" in place.
 * decode: base64 values are decoded (else returned as written). 0 ok;
 * -1 invalid line; -2 a line to skip (empty or comment). */
WEV_EXPORT int str_parse_line_v_or_bv(char *line, char **type, char **value, int *len,
                                      int decode, int *isUrl, int *isB64);
/* 0, or -2 for any line that is not an attribute line. */
WEV_EXPORT int str_parse_line(char *line, char **type, char **value, int *len);
/* New text "type: value\n" (base64 when the value needs it), folded at 76
 * columns. */
WEV_EXPORT char *ldif_type_and_value(const char *type, const char *value, int len);
/* Appends ldif_type_and_value's text to *buf (grown; *used and *cap kept).
 * 0 or 90. */
WEV_EXPORT int put_type_and_value(char **buf, size_t *used, size_t *cap, const char *type,
                                  const char *value, int len);
/* Entry from LDIF text "dn: ...\n type: value\n...". normalize: the DN
 * must normalise (else null). */
WEV_EXPORT entry *str2entry(const char *text, int normalize, int unused);
/* The same, packed: its attributes and values in one block (ENTRY_FLAG_PACKED;
 * one allocation to make and to free, as the store's entry cache wants). */
WEV_EXPORT entry *str2entry_memberFix(const char *text, int unused, int normalize, int fix);
/* New LDIF text of e; *len its length. */
WEV_EXPORT char *entry2str(const entry *e, int *len, int printid);
WEV_EXPORT char *entry2str_wo_members(const entry *e, int *len, int printid);
WEV_EXPORT char *entry2str_wo_members_and_pwd_attribs(const entry *e, int *len, int printid,
                                                      int a, int b);
WEV_EXPORT void initEnt2StrMutex(void);
WEV_EXPORT void lockEnt2StrMutex(void);
WEV_EXPORT void unlockEnt2StrMutex(void);

/* ---- Filters ---- */
/* Parses a filter text (normalising types and values). Null when invalid. */
WEV_EXPORT filter *slapi_str2filter(const char *text);
/* A search request's filter: an assertion on a type the schema does not
 * know is kept (it matches nothing) rather than refused. */
WEV_EXPORT filter *slapi_str2filter_search(const char *text);
/* 0 when e matches f, -1 when it does not, other codes for errors. */
WEV_EXPORT int test_filter(const entry *e, const filter *f);
WEV_EXPORT void filter_free(filter *f);

/* ---- AVL trees ---- */
WEV_EXPORT int avl_insert(Avlnode **root, void *data, AVL_CMP cmp, AVL_DUP dup);
WEV_EXPORT void *avl_find(Avlnode *root, const void *key, AVL_CMP cmp);
WEV_EXPORT void *avl_delete(Avlnode **root, const void *key, AVL_CMP cmp);
/* Calls fn(data, arg) in the order; stops when fn returns stopcode. */
WEV_EXPORT int avl_apply(Avlnode *root, AVL_APPLY fn, void *arg, int stopcode, int order);
WEV_EXPORT int avl_free(Avlnode *root, AVL_FREE freefn);
WEV_EXPORT int avl_dup_error(void *a, void *b);
WEV_EXPORT int avl_dup_ok(void *a, void *b);
WEV_EXPORT int avl_count(Avlnode *root);

/* ---- Dynamic hashes ---- */
WEV_EXPORT int dyn_hash_create_hash_table(dyn_hash_table **h, int caseIgnore, int initSegments,
                                          int segmentSize, int maxLoad, long *bytes);
/* Adds node (taken over); duplicate keys allowed. 0 or -1. */
WEV_EXPORT int dyn_hash_put(dyn_hash_table *h, dyn_hash_node *node, long *bytes, int unused);
/* The chain of key's bucket (mixed keys; the caller filters). */
WEV_EXPORT dyn_hash_node *dyn_hash_get_bucket(dyn_hash_table *h, const char *key);
/* The first node with key, or null. */
WEV_EXPORT dyn_hash_node *dyn_hash_find(dyn_hash_table *h, const char *key);
typedef void (*dyn_hash_free_fn)(dyn_hash_node *);
/* Removes node (or, when node is null, the first with key). 0 or -1. */
WEV_EXPORT int dyn_hash_delete(dyn_hash_table *h, const char *key, dyn_hash_node *node,
                               long *bytes, dyn_hash_free_fn freecb);
WEV_EXPORT int dyn_hash_flush(dyn_hash_table *h, long *bytes, dyn_hash_free_fn freecb);
WEV_EXPORT void dyn_hash_destroy_hash_table(dyn_hash_table *h, long *bytes,
                                            dyn_hash_free_fn freecb);
WEV_EXPORT long dyn_hash_node_count(dyn_hash_table *h);
WEV_EXPORT long dyn_hash_bucket_length(dyn_hash_table *h, const char *key);
WEV_EXPORT void dyn_hash_iterator_init(dyn_hash_table *h, dyn_hash_iterator *it);
WEV_EXPORT dyn_hash_node *dyn_hash_iterator_get_first(dyn_hash_iterator *it);
WEV_EXPORT dyn_hash_node *dyn_hash_iterator_get_next(dyn_hash_iterator *it);

/* ---- Named read-write locks ---- */
WEV_EXPORT int rdbm_lock_init(rdbm_lock *lock, const char *name);
WEV_EXPORT int rdbm_lock_destroy(rdbm_lock *lock);
WEV_EXPORT int _rdbm_rd_lock(rdbm_lock *lock);
WEV_EXPORT int _rdbm_wr_lock(rdbm_lock *lock);
WEV_EXPORT int _rdbm_rd_unlock(rdbm_lock *lock);
WEV_EXPORT int _rdbm_wr_unlock(rdbm_lock *lock);

/* ---- Misc ---- */
/* New random identifier text (36 characters, lower-case hex). */
WEV_EXPORT char *createUuidStr(void);

WEV_EXTERN_C_END

#endif /* WEV_HOST_SRVUTIL_H */
