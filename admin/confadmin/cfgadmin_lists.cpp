/*
 * cfgadmin_lists.cpp - the administrator's DN and password, the suffixes
 * the relational back end serves, the two lists of schema files the server
 * loads and the schema-check setting.
 *
 * The null-argument codes differ between the families and are part of the
 * interface: 15 and 8 for the suffix query, 56 for the schema-file and
 * free operations, 89 for a null suffix.
 */
#include "admin/confadmin/cfgadmin_int.h"

using namespace cfgadm;

namespace {

// The attribute of a schema kind, or null for an invalid kind.
const char *schemaAttribute(int kind) {
  return kind == 0 ? kIncludeSchema : kind == 1 ? kSchemaAdditions : nullptr;
}

// Frees the strings of a list and clears their slots; the array stays.
void clearList(char **list) {
  for (char **p = list; *p; ++p) {
    free(*p);
    *p = nullptr;
  }
}

}  // namespace

namespace WEVConfigAdmin {

// ---- administrator ----

int CfgAdmin::cfg_GetAdminDN(char **dn) { return cfg_GetAttribute(kConfigDn, kAdminDN, dn); }
int CfgAdmin::cfg_SetAdminDN(const char *dn) { return cfg_SetAttribute(kConfigDn, kAdminDN, dn, false); }
int CfgAdmin::cfg_GetAdminPW(char **password) { return cfg_GetAttribute(kConfigDn, kAdminPW, password); }
int CfgAdmin::cfg_SetAdminPW(const char *password) {
  return cfg_SetAttribute(kConfigDn, kAdminPW, password, true);
}

int CfgAdmin::cfg_GetAdminDNPW(char **dn, char **password) {
  int rc = cfg_GetAdminDN(dn);
  if (rc == 0) rc = cfg_GetAdminPW(password);
  return rc;
}

int CfgAdmin::cfg_SetAdminDNPW(const char *dn, const char *password) {
  int rc = cfg_SetAdminDN(dn);
  if (rc == 0) rc = cfg_SetAdminPW(password);
  return rc;
}

// ---- suffixes ----

int CfgAdmin::cfg_AddSuffix(char *suffix) {
  CA_TRACE(0x40030100);
  if (!suffix) {
    CA_DEBUG("CfgAdmin::cfg_AddSuffix passed a null pointer.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.addValue(kRdbmDn, kSuffix, suffix);
  if (rc != 0) CA_DEBUG("CfgAdmin: Error m_configUtils.addValue( %s='%s' ) returned RC='%d'.\n", kSuffix, suffix, rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_RemoveSuffix(char *suffix) {
  CA_TRACE(0x40030200);
  if (!suffix) {
    CA_DEBUG("CfgAdmin::cfg_RemoveSuffix passed a null pointer.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.delOneValue(kRdbmDn, kSuffix, suffix);
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_RemoveSuffix m_configUtils.delOneValue('%s') returned rc = '%d'.\n", kSuffix, rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_QuerySuffixes(char ***list, int *count) {
  CA_TRACE(0x40030300);
  if (count) *count = 0;
  if (!list || !count) {
    CA_DEBUG("CfgAdmin::cfg_QuerySuffixes passed a null pointer.\n");
    CA_RETURN(!list ? 15 : 8);
  }
  char **values = nullptr;
  const int rc = m_configUtils.getParamArrayValueInfo(kRdbmDn, kSuffix, &values, count);
  if (rc == 0) {
    *list = values;
    CA_RETURN(0);
  }
  freeList(values);
  *count = 0;
  CA_DEBUG("CfgAdmin::cfg_QuerySuffixes Error rc = %d querying             list of Suffixes from config file.\n", rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_FreeSuffixes(char **list) {
  CA_TRACE(0x40030400);
  if (!list) {
    CA_DEBUG("CfgAdmin::cfg_FreeSuffixes passed a null pointer.\n");
    CA_RETURN(56);
  }
  clearList(list);
  CA_RETURN(0);
}

// ---- schema files ----

int CfgAdmin::cfg_AddSchemaFile(int kind, char *file) {
  CA_TRACE(0x40030500);
  if (!file || !*file) {
    CA_DEBUG("CfgAdmin::cfg_AddSchemaFile passed a null pointer.\n");
    CA_RETURN(56);
  }
  const char *attribute = schemaAttribute(kind);
  if (!attribute) {
    CA_DEBUG("CfgAdmin::cfg_AddSchemaFile Error Invalid schema type specified.\n");
    CA_RETURN(56);
  }
  const int rc = m_configUtils.addValue(kSchemasDn, attribute, file);
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_AddSchemaFile Error: m_configUtils.addValue()             for Schema file returned rc = '%d'.\n",
             rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_RemoveSchemaFile(int kind, char *file) {
  CA_TRACE(0x40030600);
  if (!file || !*file) {
    CA_DEBUG("CfgAdmin::cfg_RemoveSchemaFile passed a null pointer.\n");
    CA_RETURN(56);
  }
  const char *attribute = schemaAttribute(kind);
  if (!attribute) {
    CA_DEBUG("CfgAdmin::cfg_RemoveSchemaFile Error Invalid schema type specified.\n");
    CA_RETURN(56);
  }
  const int rc = m_configUtils.delOneValue(kSchemasDn, attribute, file);
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_RemoveSchemaFile m_configUtils.delOneValue returned rc = '%d'.\n", rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_QuerySchemaFiles(int kind, char ***list, int *count) {
  CA_TRACE(0x40030700);
  if (count) *count = 0;
  if (!list || !count) {
    CA_DEBUG("CfgAdmin::cfg_QuerySchemaFiles passed a null pointer.\n");
    CA_RETURN(56);
  }
  const char *attribute = schemaAttribute(kind);
  if (!attribute) {
    CA_DEBUG("CfgAdmin::cfg_QuerySchemaFiles Error Invalid schema type specified.\n");
    CA_RETURN(56);
  }
  char **values = nullptr;
  const int rc = m_configUtils.getParamArrayValueInfo(kSchemasDn, attribute, &values, count);
  if (rc == 0) {
    *list = values;
    CA_RETURN(0);
  }
  freeList(values);
  *count = 0;
  CA_DEBUG("CfgAdmin::cfg_QuerySchemaFiles Error rc = %d querying list of Schema files              from config file.\n",
           rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_FreeSchemaFiles(char **list) {
  CA_TRACE(0x40030800);
  if (!list) {
    CA_DEBUG("CfgAdmin::cfg_FreeSchemaFiles passed a null pointer.\n");
    CA_RETURN(56);
  }
  clearList(list);
  CA_RETURN(0);
}

int CfgAdmin::cfg_GetSchemaCheck(char **value) { return cfg_GetAttribute(kSchemasDn, kSchemaCheck, value); }
int CfgAdmin::cfg_SetSchemaCheck(const char *value) {
  return cfg_SetAttribute(kSchemasDn, kSchemaCheck, value, false);
}

}  // namespace WEVConfigAdmin
