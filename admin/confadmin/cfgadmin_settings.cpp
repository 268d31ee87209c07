/*
 * cfgadmin_settings.cpp - the remaining single settings: the path of each
 * log file (kinds 0 to 8 of the instance layout's log types), the server
 * version, the crypto synchronisation value, the password encryption
 * scheme and the password policy that applies to the administrator.
 */
#include <cstdlib>
#include <cstring>

#include "admin/confadmin/cfgadmin_int.h"

using namespace cfgadm;

namespace {

// The place of one log setting: the DN of its entry and the attribute inside it. A log kind is an
// index into the table of these pairs, so the order of the rows is part of the interface: a row
// inserted in the middle would shift every kind behind it. The getter and the setter both go
// through logPlace, which keeps them on the same entry and attribute.
struct LogPlace {
  const char *dn;
  const char *attribute;
};

// Kind 6, the trace message log, is a setting of the configuration root.
const LogPlace kLogPlaces[] = {
    {"CN=ORVSLAPD,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {"CN=QX7CLI,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {"CN=MASSIMPORT,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {"CN=ADMIN,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {"CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {kConfigDn, kTraceMessageLog},
    {"CN=TOOLS,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
    {"CN=REPLICATION,CN=LOG MANAGEMENT,CN=CONFIGURATION", kLog},
};

// The upper bound comes from the table itself, so a row appended there widens the accepted range
// with no change here. With nine rows, 8 gives the last one, while 9 and -1 give null. The result
// points into the static table and is not freed.
const LogPlace *logPlace(int kind) {
  return kind >= 0 && kind < static_cast<int>(sizeof kLogPlaces / sizeof kLogPlaces[0]) ? &kLogPlaces[kind]
                                                                                        : nullptr;
}

}  // namespace

namespace WEVConfigAdmin {

// ---- log files ----

int CfgAdmin::cfg_GetLogFile(char **path, int kind) {
  CA_TRACE(0x40060100);
  const LogPlace *place = logPlace(kind);
  // The kind is checked before the output pointer, the reverse of cfg_SetLogFile. Both failures
  // return 89, so only the debug line tells which of two bad arguments was found first.
  if (!place) {
    CA_DEBUG("CfgAdmin::cfg_GetLogFile Error: Argument 2 - Invalid FileType specified.\n");
    CA_RETURN(89);
  }
  if (!path) {
    CA_DEBUG("CfgAdmin::cfg_GetLogFile passed a null pointer.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.getParamValueInfo(place->dn, place->attribute, path);
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_GetLogFile Error '%d' querying '%s' from config file.\n", rc, place->attribute);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_SetLogFile(const char *path, int kind) {
  CA_TRACE(0x40060200);
  if (!path) {
    CA_DEBUG("CfgAdmin::cfg_SetLogFile passed a null pointer.\n");
    CA_RETURN(89);
  }
  const LogPlace *place = logPlace(kind);
  if (!place) {
    CA_DEBUG("CfgAdmin::cfg_SetLogFile Error: Argument 2 - Invalid FileType specified.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.setValue(place->dn, place->attribute, path);
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_SetLogFile Error '%d' setting '%s' from config file.\n", rc, place->attribute);
  CA_RETURN(rc);
}

// ---- version, crypto synchronisation, password encryption ----

int CfgAdmin::cfg_GetSlapdVersion(char **version) {
  CA_TRACE(0x40060300);
  if (!version) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdVersion Error param passed is NULL\n");
    CA_RETURN(89);
  }
  // The entry is tested on its own so that the two kinds of absence get different codes: 1 without
  // the configuration root, 16 when the root lacks the attribute.
  if (!m_configUtils.doesEntryExists(kConfigDn)) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdVersion Error '%s' DN does not exist.\n", kConfigDn);
    CA_RETURN(1);
  }
  const int rc = m_configUtils.getParamValueInfo(kConfigDn, kVersion, version);
  // A 1 from the lookup becomes 16, which leaves 1 to mean the missing entry alone. Other codes
  // pass through unchanged.
  if (rc == 1) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdVersion Error '%s' attribute does not exist.\n", kVersion);
    CA_RETURN(16);
  }
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_GetSlapdVersion Error '%d' querying '%s' from config file.\n", rc, kVersion);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_GetSlapdCryptoSync(char **value) { return cfg_GetAttribute(kConfigDn, kCryptoSync, value); }
// The false handed on is hideValue: this value may appear in a debug line.
int CfgAdmin::cfg_SetSlapdCryptoSync(const char *value) {
  return cfg_SetAttribute(kConfigDn, kCryptoSync, value, false);
}
int CfgAdmin::cfg_GetSlapdPwEncryption(char **value) { return cfg_GetAttribute(kConfigDn, kPwEncryption, value); }
int CfgAdmin::cfg_SetSlapdPwEncryption(const char *value) {
  return cfg_SetAttribute(kConfigDn, kPwEncryption, value, false);
}

// ---- the administrator's password policy ----

bool CfgAdmin::cfg_IsConfigPwdPolicyOn() {
  CA_TRACE(0x40060400);
  FreeLater value;
  if (cfg_GetAttribute(kPwdPolicyDn, kPwdPolicyOn, &value.p) != 0) {
    CA_DEBUG("CfgAdmin::cfg_IsConfigPwdPolicyOn cannot read attribute %s\n", kPwdPolicyOn);
    CA_RETURN(false);
  }
  // The comparison is exact, so "TRUE" leaves the policy off. The null test must come first
  // because strcmp needs a real string.
  CA_RETURN(value.p != nullptr && strcmp(value.p, "true") == 0);
}

// The body of a policy getter after its trace line. It expects an int pointer named n in the
// calling method and returns from that method on every path, so a statement placed after it would
// not run. op must be a string literal, as it is joined to the texts beside it. *n is written only
// after a successful read: "12abc" gives 12, and "abc" or a null text gives 0, both with code 0.
#define CA_GET_POLICY_NUMBER(op, attribute)                                                    \
  do {                                                                                         \
    if (!n) {                                                                                  \
      CA_DEBUG("CfgAdmin::" op " passed a null pointer.\n");                                   \
      CA_RETURN(89);                                                                           \
    }                                                                                          \
    FreeLater value;                                                                           \
    const int rc = m_configUtils.getParamValueInfo(kPwdPolicyDn, attribute, &value.p);         \
    if (rc != 0) {                                                                             \
      CA_DEBUG("CfgAdmin: Error '%d' querying '%s' from config file.\n", rc, attribute);       \
      CA_RETURN(rc);                                                                           \
    }                                                                                          \
    *n = atoi(value.p ? value.p : "");                                                         \
    CA_RETURN(0);                                                                              \
  } while (0)

int CfgAdmin::cfg_GetPwdMinLength(int *n) {
  CA_TRACE(0x40060500);
  CA_GET_POLICY_NUMBER("cfg_GetPwdMinLength", "pwdMinLength");
}

int CfgAdmin::cfg_GetPwdMinAlphaChars(int *n) {
  CA_TRACE(0x40060600);
  CA_GET_POLICY_NUMBER("cfg_GetPwdMinAlphaChars", "passwordMinAlphaChars");
}

int CfgAdmin::cfg_GetPwdMinOtherChars(int *n) {
  CA_TRACE(0x40060700);
  CA_GET_POLICY_NUMBER("cfg_GetPwdMinOtherChars", "passwordMinOtherChars");
}

int CfgAdmin::cfg_GetPwdMaxRepeatedChars(int *n) {
  CA_TRACE(0x40060800);
  CA_GET_POLICY_NUMBER("cfg_GetPwdMaxRepeatedChars", "passwordMaxRepeatedChars");
}

int CfgAdmin::cfg_GetPwdMinDiffChars(int *n) {
  CA_TRACE(0x40060900);
  CA_GET_POLICY_NUMBER("cfg_GetPwdMinDiffChars", "passwordMinDiffChars");
}

}  // namespace WEVConfigAdmin
