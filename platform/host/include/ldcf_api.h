/*
 * ldcf_api.h - the host's schema facility.
 *
 * The schema files (V3.*) are read with the schema file parser; every
 * attribute type becomes an asyntaxinfo record whose syntax bits come from
 * its syntax and matching rules (inherited through SUP) and whose database
 * fields come from the store's record of the type (DBNAME table and
 * column, ACCESS-CLASS, LENGTH, index kinds). Records live until
 * ldcf_api_schema_init is called again; callers never free them.
 */
#ifndef WEV_HOST_LDCF_API_H
#define WEV_HOST_LDCF_API_H

#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

#define LDCF_OC_STRUCTURAL 1
#define LDCF_OC_AUXILIARY 2
#define LDCF_OC_ABSTRACT 3

typedef struct ldcf_objclass {
  char **oc_names;
  char *oc_oid;
  char **oc_sup;
  char **oc_must;   /* own required types (not those of superiors) */
  char **oc_may;
  int oc_kind;
} ldcf_objclass;

/* An attribute type as its definition and the store's record give it. */
#define LDCF_INDEX_EQUALITY 0
#define LDCF_INDEX_ORDERING 1
#define LDCF_INDEX_APPROX 2
#define LDCF_INDEX_SUBSTR 3
#define LDCF_INDEX_REVERSE 4
typedef struct ldcf_attrtype {
  char *at_oid;
  char **at_names;
  char *at_name;            /* the first name */
  char *at_sup;             /* the superior type, or null */
  char *at_syntax_written;  /* the SYNTAX of the definition itself (with any {n}), or null */
  char *at_syntax_oid;      /* the syntax it resolves to through SUP (no length) */
  int at_max_length;        /* the {n} bound, 0 none */
  unsigned char at_single_value;
  unsigned char at_index[5]; /* LDCF_INDEX_* */
  char **at_subtypes;       /* OIDs of the types whose SUP is this one */
  int at_db_length;         /* LENGTH of the store's record, 0 none */
  char *at_db_table;        /* DBNAME table, or null */
  char *at_db_column;       /* DBNAME column, or null */
} ldcf_attrtype;

/* How an attribute type of an object class changed in a proposal. */
#define LDCF_DIFF_ADDED_MUST 2    /* new, required */
#define LDCF_DIFF_REMOVED_MUST 3  /* was required, now gone */
#define LDCF_DIFF_ADDED_MAY 4     /* new, allowed */
#define LDCF_DIFF_REMOVED_MAY 5   /* was allowed, now gone */
#define LDCF_DIFF_MUST_TO_MAY 6
#define LDCF_DIFF_MAY_TO_MUST 7
typedef struct ldcf_diff_node {
  char *name;
  int state;
  struct ldcf_diff_node *next;
} ldcf_diff_node;
typedef struct ldcf_diff_info {
  int changed;              /* 1 when list is not empty */
  ldcf_diff_node *list;
} ldcf_diff_info;

/* Forgets the loaded schema, an open proposal and every record given out
 * so far. 0. */
WEV_EXPORT int ldcf_api_schema_init(void);
/* Reads one schema file (a path whose last part is one of the V3.* names).
 * 0; 80 when it cannot be read or parsed; 89 for another file name.
 * V3.ldapsyntaxes and V3.matchingrules are accepted when readable and add
 * nothing: the syntaxes and matching rules are built in. */
WEV_EXPORT int ldcf_api_schema_parse(const char *path);
/* 1-4: how strictly ldcf_api_schema_check checks (1 off). */
WEV_EXPORT int ldcf_api_set_schema_check(int level);
/* Builds the records of everything read so far. 0 or 80. */
WEV_EXPORT int ldcf_api_schema_complete(void);
/* The database schema that qualifies table and index names ("" none). */
WEV_EXPORT void ldcf_api_set_table_schema(const char *schema);
/* Qualifies table and index names with that schema. 0. */
WEV_EXPORT int ldcf_api_schema_complete_db_names(void);

/* A proposed schema, separate from the loaded one, for a schema change:
 * begin opens an empty proposal (dropping one left open), parse reads the
 * files of the proposed schema into it (as ldcf_api_schema_parse; a file
 * read when none is open opens one), commit makes it the loaded schema
 * (records of the old one stay valid until ldcf_api_schema_init), discard
 * drops it. commit: 0, or 80 when none is open. */
WEV_EXPORT int ldcf_api_proposed_schema_begin(void);
WEV_EXPORT int ldcf_api_proposed_schema_parse(const char *path);
WEV_EXPORT int ldcf_api_proposed_schema_commit(void);
WEV_EXPORT void ldcf_api_proposed_schema_discard(void);
/* 1 while a proposal is open. */
WEV_EXPORT int ldcf_api_proposed_schema_open(void);

/* The schema files read into the loaded schema, in order (a new array,
 * freed with charray_free; null when none). */
WEV_EXPORT char **ldcf_api_schema_files(void);

/* A modification of the subschema entry. Its attributes are
 * "attributetypes", "objectclasses" and "ORVAttributetypes" (the store's
 * record of a type: DBNAME, ACCESS-CLASS, LENGTH, index kinds), each value
 * one definition as the schema files write it, without the keyword.
 * add defines new OIDs; replace gives an OID that is defined a new
 * definition; delete removes the definitions of the values' OIDs (only
 * those made over LDAP: the shipped files are not rewritten). The changes
 * go into the loaded schema's additions file (V3.modifiedschema), whose
 * definitions take the place of the shipped ones with the same OIDs.
 *
 * ldcf_api_propose_modification opens the proposal: the loaded schema
 * with the new additions file, checked (references to unknown superiors
 * and types, removals that other definitions still name). 0, or the LDAP
 * code with a message in text (at most textlen bytes): 21 a value that is
 * no definition, 20 an OID or name already defined, 16 an OID not defined,
 * 53 a change this server does not make, 80 the proposal does not hold
 * together or cannot be built. On failure no proposal stays open. */
WEV_EXPORT int ldcf_api_propose_modification(const LDAPMod *mods, char *text, size_t textlen);
/* The elements the open proposal changes, once each, attribute types
 * first; element is the proposal's record (for a delete, the loaded
 * schema's). Valid until the proposal is committed or discarded. */
#define LDCF_CHANGE_ADD 1
#define LDCF_CHANGE_DELETE 2
#define LDCF_CHANGE_REPLACE 3
#define LDCF_ELEMENT_OBJCLASS 1
#define LDCF_ELEMENT_ATTRTYPE 2
typedef struct ldcf_schema_change {
  int element_kind; /* LDCF_ELEMENT_* */
  int change;       /* LDCF_CHANGE_* */
  void *element;    /* ldcf_objclass* or ldcf_attrtype* */
  struct ldcf_schema_change *next;
} ldcf_schema_change;
WEV_EXPORT const ldcf_schema_change *ldcf_api_proposed_changes(void);
/* The proposal's additions file: written beside the loaded one (stage),
 * put in its place with the old one kept (install), the old one put back
 * (uninstall). 0, or 80 with nothing changed. A commit drops the kept
 * file; a discard drops a staged one. */
WEV_EXPORT int ldcf_api_proposed_schema_stage(void);
WEV_EXPORT int ldcf_api_proposed_schema_install(void);
WEV_EXPORT int ldcf_api_proposed_schema_uninstall(void);

WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info(const char *name, int unused);
/* The record of the open proposal; null when none is open. */
WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info_from_proposed_schema(const char *name);
WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info_from_proposed_schmema(const char *name);
WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info_fromproposed_schema(const char *name);
/* Attribute types and object classes by name or OID, of the loaded schema
 * and of the open proposal (null when none is open or unknown). */
WEV_EXPORT ldcf_attrtype *ldcf_api_get_attrtype_from_schema_g(const char *key);
WEV_EXPORT ldcf_attrtype *ldcf_api_get_attrtype_from_proposed_schema_g(const char *key);
WEV_EXPORT ldcf_objclass *ldcf_api_get_objclass_from_schema_g(const char *key);
WEV_EXPORT ldcf_objclass *ldcf_api_get_objclass_from_proposed_schema_g(const char *key);
/* For an object class (any record of it; found by OID in both schemas):
 * non-zero when its superiors, resp. its kind, differ between the loaded
 * schema and the proposal (or it is missing from either). */
WEV_EXPORT int ldcf_api_compare_SUP(const ldcf_objclass *element);
WEV_EXPORT int ldcf_api_compare_type(const ldcf_objclass *element);
/* The changes of the class's own required and allowed types from the
 * loaded schema to the proposal, in the proposal's order and then the
 * removed ones; a new record, or null when the class is missing from
 * either. The caller frees the list with ldcf_api_list_diff_info_delete,
 * then the record with free. */
WEV_EXPORT ldcf_diff_info *ldcf_api_get_diff_info(const ldcf_objclass *element);
WEV_EXPORT void ldcf_api_list_diff_info_delete(ldcf_diff_info *info);
/* The OID of a type (new text) or null. */
WEV_EXPORT char *ldcf_api_attr_get_oid(const char *name);
/* Calls fn(record, arg) once per attribute type; a non-zero result stops
 * and is returned. */
typedef int (*ldcf_attr_apply_fn)(asyntaxinfo *info, void *arg);
WEV_EXPORT int ldcf_api_attrtype_apply(ldcf_attr_apply_fn fn, void *arg);
WEV_EXPORT ldcf_objclass *ldcf_api_objectclass_get_info(const char *name);
/* Calls fn(record, arg) once per object class of the loaded schema; a
 * non-zero result stops and is returned. */
typedef int (*ldcf_objclass_apply_fn)(ldcf_objclass *oc, void *arg);
WEV_EXPORT int ldcf_api_objclass_apply(ldcf_objclass_apply_fn fn, void *arg);
/* Called by a back end's close for the object classes it was given. The
 * records belong to the schema facility and stay valid for the other back
 * ends until ldcf_api_schema_init, so nothing is freed here; any number of
 * calls, with or without a schema loaded, is harmless. */
WEV_EXPORT void free_objclass_list(void);
/* The values of an entry against their types, at every checking level:
 * 21 for a value its syntax refuses, 20 for two values equal under the
 * type's equality rule, 19 for a second value of a SINGLE-VALUE type;
 * else 0. Types the schema does not know are left to the caller. */
WEV_EXPORT int ldcf_api_values_check(const entry *e);
/* ldcf_api_values_check first (its code); then, above level 1, 0 when the
 * entry's object classes allow its attributes and every required
 * attribute is present, 65 otherwise. */
WEV_EXPORT int ldcf_api_schema_check(const entry *e, int *ocChanged, int flag);
/* As ldcf_api_schema_check; on an object-class violation (65) *why, when
 * given, receives what the entry breaks as a short text of the schema
 * catalog (the caller frees it; null without one). */
WEV_EXPORT int ldcf_api_schema_check_why(const entry *e, int *ocChanged, int flag, char **why);
/* "schema.TABLE" of a record (new text), or null. */
WEV_EXPORT char *get_qualified_table_name(const asyntaxinfo *info);
WEV_EXPORT void free_qualified_table_name(char *name);

WEV_EXTERN_C_END

#endif /* WEV_HOST_LDCF_API_H */
