/*
 * repl_operation.h - one recorded change as the store's change and error
 * tables return it and the replication plug-in sends it.
 *
 * The store's readers allocate the record zeroed and fill the columns
 * (the first block of fields, then ro_data and ro_control_data, both
 * NUL-terminated); the plug-in parses, filters and sends it. The parse
 * results (ro_mods, ro_controls, ro_newrdn, ro_newsuperior) belong to the
 * change-data cache entry of the change, or in the error-log retry to the
 * record until its clean-up: freeReplOperation never frees them.
 */
#ifndef WEV_STORE_REPLTABLES_REPL_OPERATION_H
#define WEV_STORE_REPLTABLES_REPL_OPERATION_H

#include <stdint.h>

#include "client/include/ldap_records.h"

enum { REPL_SOURCE_LEN = 36 };

struct replOperation {
  uint32_t ro_id;            // change ID
  uint32_t ro_data_size;     // bytes of the change data
  uint32_t ro_control_size;  // bytes of the control text
  uint32_t ro_flags;         // the change hooks' flag word; 0: nothing filtered
  unsigned char ro_parsed;   // 1 once modifications and controls are ready
  char* ro_dn;               // owned
  uint32_t ro_type;          // request tag: 104 add, 74 delete, 102 modify, 108 modify DN
  LDAPMod** ro_mods;
  LDAPControl** ro_controls;  // ManageDsaIT first, then the update's own
  char* ro_newrdn;
  uint32_t ro_deleteoldrdn;
  char* ro_newsuperior;
  char* ro_control_data;  // owned, NUL-terminated
  char* ro_data;          // owned, NUL-terminated
  char ro_source[REPL_SOURCE_LEN + 1];
  int ro_msgid;
  int ro_result;
  char* ro_result_msg;  // owned
  uint32_t ro_schema_level;
  char* ro_depend_dn;                  // ro_dn, or for a modify DN a copy of the new RDN
  LDAPControl* ro_truncated_control;   // owned
  LDAPControl* ro_updateid_control;    // owned
  char* ro_server_id;                  // not owned
  unsigned char ro_dependent;
  LDAPMod** ro_filtered_mods;
  LDAPControl** ro_filtered_controls;
  unsigned char* ro_owned_mods;  // per position of ro_filtered_mods: 1 a copy of its own, 2 its values too
  replOperation* ro_next;
};

#endif
