/*
 * cfgadmin_reserved.cpp - whether a schema file or a suffix is configured
 * already, and whether it is one of the names the system keeps for itself.
 * DNs are compared in the normal form of the OS utilities' formatDn; every
 * normal form made here is freed before the predicate answers. A failed
 * query of the configured lists reads as "not configured".
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "admin/confadmin/cfgadmin_int.h"
#include "ossupport/include/osdn.h"

using namespace cfgadm;

namespace {

const char *const kReservedSchemaFiles[] = {
    "V3.config.at",     "V3.config.oc", "V3.orv.at",       "V3.orv.oc",        "V3.system.at",      "V3.system.oc",
    "V3.user.at",       "V3.user.oc",   "V3.ldapsyntaxes", "V3.matchingrules", "V3.modifiedschema",
};

const char *const kReservedSuffixes[] = {"CN=CONFIGURATION", "CN=ORVPOLICIES", "CN=PWDPOLICY", "CN=LOCALHOST"};

// The normal form of a DN, or null when it has none: formatDn gives an
// empty text for a DN of blanks, which names no entry either.
char *normalForm(const char *dn) {
  char *n = formatDn(dn);
  if (n && !*n) {
    free(n);
    n = nullptr;
  }
  return n;
}

// Whether one normal form equals the other or lies above or below it: the
// shorter one is the tail of the longer, and the tail begins a whole RDN.
bool sameOrRelated(const char *a, const char *b) {
  const size_t la = strlen(a), lb = strlen(b);
  const size_t common = la < lb ? la : lb;
  for (size_t i = 1; i <= common; ++i)
    if (toupper(static_cast<unsigned char>(a[la - i])) != toupper(static_cast<unsigned char>(b[lb - i])))
      return false;
  if (la == lb) return true;
  const char *longer = la > lb ? a : b;
  const size_t ll = la > lb ? la : lb;
  return longer[ll - common - 1] == ',';
}

}  // namespace

namespace WEVConfigAdmin {

bool CfgAdmin::cfg_DoesSchemaFileExists(const char *file) {
  CA_TRACE(0x40070100);
  if (!file) {
    CA_DEBUG("CfgAdmin::cfg_DoesSchemaFileExists Error param passed is NULL.\n");
    CA_RETURN(false);
  }
  char **list = nullptr;
  int count = 0;
  const int rc = cfg_QuerySchemaFiles(0, &list, &count);
  if (rc != 0) {
    CA_DEBUG("CfgAdmin::cfg_DoesSchemaFileExists Error '%d' querying schemafiles from config file.\n", rc);
    CA_RETURN(false);
  }
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = list[i] && strcmp(list[i], file) == 0;
  cfg_FreeSchemaFiles(list);
  free(list);
  CA_RETURN(found);
}

bool CfgAdmin::cfg_IsReservedSchemaFile(const char *path) {
  CA_TRACE(0x40070200);
  if (!path) {
    CA_DEBUG("CfgAdmin::cfg_IsReservedSchemaFile Error param passed is NULL.\n");
    CA_RETURN(false);
  }
  // The last component, whatever its length.
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  if (!*name) CA_RETURN(false);
  for (const char *reserved : kReservedSchemaFiles)
    if (strcasecmp(name, reserved) == 0) CA_RETURN(true);
  CA_RETURN(false);
}

bool CfgAdmin::cfg_DoesSuffixExists(const char *dn) {
  CA_TRACE(0x40070300);
  if (!dn) {
    CA_DEBUG("CfgAdmin::cfg_DoesSuffixExists Error param passed is NULL.\n");
    CA_RETURN(false);
  }
  char **list = nullptr;
  int count = 0;
  const int rc = cfg_QuerySuffixes(&list, &count);
  if (rc != 0) {
    CA_DEBUG("CfgAdmin::cfg_DoesSuffixExists Error '%d' querying suffixes from config file.\n", rc);
    CA_RETURN(false);
  }
  bool found = false;
  char *wanted = normalForm(dn);
  if (!wanted) {
    CA_DEBUG("CfgAdmin::cfg_DoesSuffixExists: new_suffix is NULL\n. Cannot proceed further.");
  } else {
    for (int i = 0; i < count && !found; ++i) {
      // A configured value without a normal form (empty or blanks) is no
      // suffix of anything.
      char *configured = list[i] ? normalForm(list[i]) : nullptr;
      if (configured) found = sameOrRelated(wanted, configured);
      free(configured);
    }
  }
  free(wanted);
  cfg_FreeSuffixes(list);
  free(list);
  CA_RETURN(found);
}

bool CfgAdmin::cfg_CompareDNs(const char *a, const char *b) {
  CA_TRACE(0x40070400);
  char *na = normalForm(a);
  char *nb = normalForm(b);
  const bool equal = na && nb && strlen(na) == strlen(nb) && strcasecmp(na, nb) == 0;
  free(na);
  free(nb);
  CA_RETURN(equal);
}

bool CfgAdmin::cfg_IsReservedSuffix(const char *dn) {
  CA_TRACE(0x40070500);
  if (!dn) {
    CA_DEBUG("CfgAdmin::cfg_IsReservedSuffix Error param passed is NULL.\n");
    CA_RETURN(false);
  }
  for (const char *reserved : kReservedSuffixes)
    if (cfg_CompareDNs(dn, reserved)) CA_RETURN(true);
  CA_RETURN(false);
}

}  // namespace WEVConfigAdmin
