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

/* Forgets the loaded schema. 0. */
WEV_EXPORT int ldcf_api_schema_init(void);
/* Reads one schema file (a path whose last part is one of the V3.* names).
 * 0; 80 when it cannot be read or parsed; 89 for another file name. */
WEV_EXPORT int ldcf_api_schema_parse(const char *path);
/* 1-4: how strictly ldcf_api_schema_check checks (1 off). */
WEV_EXPORT int ldcf_api_set_schema_check(int level);
/* Builds the records of everything read so far. 0 or 80. */
WEV_EXPORT int ldcf_api_schema_complete(void);
/* The database schema that qualifies table and index names ("" none). */
WEV_EXPORT void ldcf_api_set_table_schema(const char *schema);
/* Qualifies table and index names with that schema. 0. */
WEV_EXPORT int ldcf_api_schema_complete_db_names(void);

WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info(const char *name, int unused);
WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info_from_proposed_schema(const char *name);
WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info_from_proposed_schmema(const char *name);
WEV_EXPORT asyntaxinfo *ldcf_api_attr_get_info_fromproposed_schema(const char *name);
/* The OID of a type (new text) or null. */
WEV_EXPORT char *ldcf_api_attr_get_oid(const char *name);
/* Calls fn(record, arg) once per attribute type; a non-zero result stops
 * and is returned. */
typedef int (*ldcf_attr_apply_fn)(asyntaxinfo *info, void *arg);
WEV_EXPORT int ldcf_api_attrtype_apply(ldcf_attr_apply_fn fn, void *arg);
WEV_EXPORT ldcf_objclass *ldcf_api_objectclass_get_info(const char *name);
/* 0 when the entry's object classes allow its attributes and every
 * required attribute is present; 65 otherwise. */
WEV_EXPORT int ldcf_api_schema_check(const entry *e, int *ocChanged, int flag);
/* "schema.TABLE" of a record (new text), or null. */
WEV_EXPORT char *get_qualified_table_name(const asyntaxinfo *info);
WEV_EXPORT void free_qualified_table_name(char *name);

WEV_EXTERN_C_END

#endif /* WEV_HOST_LDCF_API_H */
