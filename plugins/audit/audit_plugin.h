/*
 * audit_plugin.h - libauditlog's exported functions: the host's entry
 * points (audit_init, the audit function of slot 1101, the clear function
 * of slot 1102) and the builders of the record's header, unique-ID line,
 * control texts and bodies. Every text is a new allocation the caller
 * frees with free().
 */
#ifndef WEV_PLUGINS_AUDIT_PLUGIN_H
#define WEV_PLUGINS_AUDIT_PLUGIN_H

#include <time.h>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_audit.h"

WEV_EXTERN_C_BEGIN

/* Results of the plug-in's operations. */
#define AUDIT_RC_WRITE_FAILED (-94)
#define AUDIT_RC_OPEN_FAILED (-95)
#define AUDIT_RC_NO_FILE (-96)
#define AUDIT_RC_NOT_SELECTED (-97)
#define AUDIT_RC_BAD_OPERATION (-98)
#define AUDIT_RC_NO_MEMORY (-99)

/* The buffer audit_set_timestamp writes into. */
#define AUDIT_TIMESTAMP_SIZE 34

WEV_EXPORT int audit_init(slapi_pblock *pb);
WEV_EXPORT int audit_process_data(slapi_pblock *pb);
WEV_EXPORT int clear_audit_log(void);

WEV_EXPORT void audit_process_config_info(const audit_config_info *cfg);
WEV_EXPORT int audit_process_event(const audit_event *ev);
WEV_EXPORT int audit_process_record(const audit_record *rec);
WEV_EXPORT int audit_create_header_string(char **out, const audit_record *rec);
WEV_EXPORT void audit_set_timestamp(char *buf, const time_t *seconds, int ms, int size);
WEV_EXPORT int audit_create_unique_id_string(char **out, const audit_record *rec);
WEV_EXPORT int audit_log_entry(const char *header, char **controlTexts, const char *body,
                               const char *uniqueId);

WEV_EXPORT int audit_set_bind_string(char **out, const audit_bind_data *d);
WEV_EXPORT int audit_set_search_string(char **out, const audit_search_data *d);
WEV_EXPORT int audit_set_add_string(char **out, const audit_add_data *d);
WEV_EXPORT int audit_set_modify_string(char **out, const audit_modify_data *d);
WEV_EXPORT int audit_set_delete_string(char **out, const audit_delete_data *d);
WEV_EXPORT int audit_set_modifyDN_string(char **out, const audit_modifyDN_data *d);
WEV_EXPORT int audit_set_compare_string(char **out, const audit_compare_data *d);
WEV_EXPORT int audit_set_extOP_EN_reg_string(char **out, const audit_extOP_EN_reg_data *d);
WEV_EXPORT int audit_set_extOP_EN_unreg_string(char **out, const audit_extOP_EN_unreg_data *d);
WEV_EXPORT int audit_set_extOP_string(char **out, const audit_extOP_data *d);
WEV_EXPORT int audit_create_control_string(char ***out, LDAPControl **controls,
                                           int requesterIsAdmin);

WEV_EXTERN_C_END

#endif /* WEV_PLUGINS_AUDIT_PLUGIN_H */
