/*
 * cfgadmin_changelog.cpp - the configuration of the change log: a second
 * relational back end (the change-log entry) with a database of its own,
 * serving "cn=changelog", and its plug-in hooked into the RDBM and schema
 * back ends. Configuring writes the entry step by step and stops at the
 * first failing step without undo (the instance tools unconfigure a
 * partial change log); unconfiguring runs every step whatever each gives.
 */
#include <cstdlib>
#include <cstring>
#include <utility>

#include "admin/confadmin/cfgadmin_int.h"

using namespace cfgadm;

namespace WEVConfigAdmin {

// ---- the value family ----

int CfgAdmin::cfg_GetChangeLogDbName(char **value) { return cfg_GetAttribute(kChangeLogDn, kDbName, value); }
// Reads the name from the current or the legacy entry, with versionedDn picking the DN by the
// version given. The other getters here read the current entry only.
int CfgAdmin::cfg_GetChangeLogDbName(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kChangeLogDn, kChangeLogLegacyDn, version), kDbName, value);
}
int CfgAdmin::cfg_SetChangeLogDbName(const char *value) {
  return cfg_SetAttribute(kChangeLogDn, kDbName, value, false);
}
int CfgAdmin::cfg_RemoveChangeLogDbName() { return cfg_RemoveAttribute(kChangeLogDn, kDbName); }

int CfgAdmin::cfg_GetChangeLogDbAlias(char **value) { return cfg_GetAttribute(kChangeLogDn, kDbAlias, value); }
int CfgAdmin::cfg_SetChangeLogDbAlias(const char *value) {
  return cfg_SetAttribute(kChangeLogDn, kDbAlias, value, false);
}
int CfgAdmin::cfg_RemoveChangeLogDbAlias() { return cfg_RemoveAttribute(kChangeLogDn, kDbAlias); }

int CfgAdmin::cfg_GetChangeLogDbUserId(char **value) { return cfg_GetAttribute(kChangeLogDn, kDbUserID, value); }
int CfgAdmin::cfg_SetChangeLogDbUserId(const char *value) {
  return cfg_SetAttribute(kChangeLogDn, kDbUserID, value, false);
}
int CfgAdmin::cfg_RemoveChangeLogDbUserId() { return cfg_RemoveAttribute(kChangeLogDn, kDbUserID); }

int CfgAdmin::cfg_GetChangeLogDbUserPW(char **value) { return cfg_GetAttribute(kChangeLogDn, kDbUserPW, value); }
// Among the setters of this file, this one alone passes true as the last argument to
// cfg_SetAttribute; take care not to lose that when copying a neighbour.
int CfgAdmin::cfg_SetChangeLogDbUserPW(const char *value) {
  return cfg_SetAttribute(kChangeLogDn, kDbUserPW, value, true);
}
int CfgAdmin::cfg_RemoveChangeLogDbUserPW() { return cfg_RemoveAttribute(kChangeLogDn, kDbUserPW); }

int CfgAdmin::cfg_GetChangeLogDbInstance(char **value) {
  return cfg_GetAttribute(kChangeLogDn, kDbInstance, value);
}
int CfgAdmin::cfg_SetChangeLogDbInstance(const char *value) {
  return cfg_SetAttribute(kChangeLogDn, kDbInstance, value, false);
}
int CfgAdmin::cfg_RemoveChangeLogDbInstance() { return cfg_RemoveAttribute(kChangeLogDn, kDbInstance); }

// ---- configure and unconfigure ----

int CfgAdmin::cfg_ConfigureChangeLog(const char *dbInstance, const char *dbName, const char *userId,
                                     const char *password, int maxEntries, int maxAge, const char *dbAlias) {
  // All arguments are settled before the first write, so a bad one leaves the configuration
  // untouched. A null instance, user or password is taken from the regular database, each on its
  // own; a null name gives -1, a null alias 89, and a failed copy 90.
  CA_TRACE(0x40040100);
  // These own their strings and release them on every return path. That is why given arguments are
  // duplicated: both branches then leave memory that may be freed, and the caller's pointers are
  // never touched.
  FreeLater instance, user, pw;
  if (!dbInstance) {
    CA_DEBUG("CfgAdmin::cfg_ConfigureChangeLog Clog Instance pointer is NULL: Querying regular DB instance.\n");
    const int rc = cfg_GetDbInstance(&instance.p);
    if (rc != 0) CA_RETURN(rc);
  } else if (!(instance.p = strdup(dbInstance))) {
    CA_RETURN(90);
  }
  if (!dbName) {
    CA_DEBUG("CfgAdmin::cfg_ConfigureChangeLog Clog DB Name pointer is NULL\n");
    CA_RETURN(-1);
  }
  if (!userId) {
    CA_DEBUG("CfgAdmin::cfg_ConfigureChangeLog Clog User ID pointer is NULL: Querying regular DB User ID.\n");
    const int rc = cfg_GetDbUserId(&user.p);
    if (rc != 0) CA_RETURN(rc);
  } else if (!(user.p = strdup(userId))) {
    CA_RETURN(90);
  }
  if (!password) {
    CA_DEBUG("CfgAdmin::cfg_ConfigureChangeLog Clog User PW pointer is NULL: Querying regular DB User PW.\n");
    const int rc = cfg_GetDbUserPW(&pw.p);
    if (rc != 0) CA_RETURN(rc);
  } else if (!(pw.p = strdup(password))) {
    CA_RETURN(90);
  }
  if (!dbAlias) {
    CA_DEBUG("CfgAdmin::cfg_ConfigureChangeLog Clog dbalias pointer is NULL.\n");
    CA_RETURN(89);
  }

  // The access interface merges an add into an entry that is already
  // there; a change log configured before must stay as it is.
  if (m_configUtils.doesEntryExists(kChangeLogDn)) CA_RETURN(68);
  // The entry comes first because the following steps write into it. Each step runs only while rc
  // is 0, so the first error code passes through the rest of the chain unchanged and is what the
  // caller gets.
  int rc = m_configUtils.addEntry(kChangeLogDn, "CHANGE LOG", "TOP", "orv-slapdRdbmBackend");
  if (rc == 0) rc = m_configUtils.addValue(kChangeLogDn, "OBJECTCLASS", "orv-slapdConfigEntry");
  if (rc == 0) rc = m_configUtils.addValue(kChangeLogDn, "CN", "changelog");
  // The entry carries two plug-in values, so both are added with addValue; the settings below have
  // one value each and use setValue.
  if (rc == 0) rc = m_configUtils.addValue(kChangeLogDn, kPlugin, clogPlugInPath);
  if (rc == 0) rc = m_configUtils.addValue(kChangeLogDn, kPlugin, rdbmPlugInPath);
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kDbName, dbName);
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kDbAlias, dbAlias);
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kDbInstance, instance.p);
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kDbUserID, user.p);
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kDbUserPW, pw.p);
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kUseProcessIdPw, "false");
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kReadOnly, "false");
  // cfg_UnconfigureChangeLog deletes this attribute by the same literal "15", so the two places
  // have to be changed together.
  if (rc == 0) rc = m_configUtils.setValue(kChangeLogDn, kDbConnections, "15");
  // Both numbers are stored as decimal text, for example 1000 as "1000", and no range is checked
  // here. An earlier failure leaves the loop before anything is formatted, and `text` is released
  // after each round.
  for (const auto &[attribute, number] : {std::pair{kMaxEntries, maxEntries}, std::pair{kMaxAge, maxAge}}) {
    if (rc != 0) break;
    FreeLater text;
    if (wev_asprintf(&text.p, "%d", number) == -1) CA_RETURN(90);
    rc = m_configUtils.setValue(kChangeLogDn, attribute, text.p);
  }
  if (rc == 0) rc = m_configUtils.addValue(kChangeLogDn, kSuffix, "cn=changelog");
  // These two steps change entries other than the change log's own. Coming last, they hook the
  // plug-in into the RDBM and schema back ends only once the change-log entry is complete.
  if (rc == 0) rc = m_configUtils.addValue(kRdbmDn, kPlugin, clogPlugInPath);
  if (rc == 0) rc = m_configUtils.addValue(kSchemaDbDn, kPlugin, clogPlugInPath);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_UnconfigureChangeLog() {
  CA_TRACE(0x40040200);
  int removed = 0;
  // Counts a success and hands the code back, so the last step can be both counted and kept as the
  // result.
  auto count = [&](int rc) {
    if (rc == 0) ++removed;
    return rc;
  };
  count(m_configUtils.delOneValue(kChangeLogDn, kMaxEntries, nullptr));
  count(m_configUtils.delOneValue(kChangeLogDn, kMaxAge, nullptr));
  // Where a value is named in these calls, it is the one that cfg_ConfigureChangeLog wrote.
  count(m_configUtils.delOneValue(kChangeLogDn, kDbConnections, "15"));
  count(cfg_RemoveChangeLogDbInstance());
  count(cfg_RemoveChangeLogDbName());
  count(cfg_RemoveChangeLogDbAlias());
  count(cfg_RemoveChangeLogDbUserId());
  count(cfg_RemoveChangeLogDbUserPW());
  count(m_configUtils.delOneValue(kChangeLogDn, kReadOnly, nullptr));
  count(m_configUtils.delOneValue(kChangeLogDn, kSuffix, "cn=changelog"));
  count(m_configUtils.delOneValue(kChangeLogDn, kUseProcessIdPw, nullptr));
  count(m_configUtils.delOneValue(kChangeLogDn, kPlugin, clogPlugInPath));
  count(m_configUtils.delOneValue(kChangeLogDn, kPlugin, rdbmPlugInPath));
  // This value and the next sit in the RDBM and schema entries, so removing the change-log entry
  // would not take them along. Without these two steps the back ends would go on naming the
  // change-log plug-in.
  count(m_configUtils.delOneValue(kRdbmDn, kPlugin, clogPlugInPath));
  count(m_configUtils.delOneValue(kSchemaDbDn, kPlugin, clogPlugInPath));
  count(m_configUtils.delOneValue(kChangeLogDn, "CN", "changelog"));
  // The entry goes last, after the steps that work on its attributes. Only this code is returned:
  // earlier failures, such as an attribute that was never written, show up just in the count.
  const int rc = count(m_configUtils.removeEntry(kChangeLogDn));
  // The 17 is the number of count() calls above, this function's steps, and has to follow when one
  // is added or dropped.
  CA_DEBUG("CfgAdmin::cfg_UnconfigureChangeLog %d out of %d ChangeLog            items successfully removed from config file.\n",
           removed, 17);
  CA_RETURN(rc);
}

// ---- predicate, query, limits ----

bool CfgAdmin::cfg_IsChangeLogConfigured() {
  CA_TRACE(0x40040300);
  // One readable attribute out of the five is enough, so a partial change log counts as
  // configured: a configuration that stopped right after the database name gives true. An entry
  // with only its classes and plug-ins gives false, and a read that fails for another reason
  // counts as absent.
  for (const char *attribute : {kDbInstance, kDbName, kDbUserID, kDbUserPW, kMaxEntries}) {
    FreeLater value;
    if (m_configUtils.getParamValueInfo(kChangeLogDn, attribute, &value.p) == 0) CA_RETURN(true);
  }
  CA_RETURN(false);
}

int CfgAdmin::cfg_QueryChangeLogInfo(char **instance, char **name, char **userId, char **password,
                                     int *maxEntries, int *maxAge) {
  // A null pointer means that the caller does not want that value. The first failing read ends the
  // query, and outputs filled before it keep their values, so the caller has to release those
  // strings on failure too.
  CA_TRACE(0x40040400);
  int rc = 0;
  if (instance) {
    if ((rc = m_configUtils.getParamValueInfo(kChangeLogDn, kDbInstance, instance)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Change Log               Instance = '%s'.\n", *instance);
  }
  if (name) {
    if ((rc = m_configUtils.getParamValueInfo(kChangeLogDn, kDbName, name)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Change Log               Database Name = '%s'.\n", *name);
  }
  if (userId) {
    if ((rc = m_configUtils.getParamValueInfo(kChangeLogDn, kDbUserID, userId)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Change Log               User ID = '%s'.\n", *userId);
  }
  if (password) {
    if ((rc = m_configUtils.getParamValueInfo(kChangeLogDn, kDbUserPW, password)) != 0) CA_RETURN(rc);
    // The password is masked in the log, unlike the other values; keep it that way when changing
    // these messages.
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Change Log               User PW = '***'\n");
  }
  if (maxEntries) {
    FreeLater text;
    // The number is read as text, logged with its code even on failure, and converted with atoi,
    // so "500" gives 500 and text without leading digits gives 0. On a failed read the caller's
    // variable is left unchanged.
    rc = m_configUtils.getParamValueInfo(kChangeLogDn, kMaxEntries, &text.p);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Query of Change Log               MaxEntries returned rc = '%d'.\n", rc);
    if (rc != 0) CA_RETURN(rc);
    *maxEntries = atoi(text.p);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Change Log               MaxEntries = '%d'.\n", *maxEntries);
  }
  if (maxAge) {
    FreeLater text;
    rc = m_configUtils.getParamValueInfo(kChangeLogDn, kMaxAge, &text.p);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Query of Change Log               MaxAge returned rc = '%d'.\n", rc);
    if (rc != 0) CA_RETURN(rc);
    *maxAge = atoi(text.p);
    CA_DEBUG("CfgAdmin::cfg_QueryChangeLogInfo Change Log               MaxAge = '%d'.\n", *maxAge);
  }
  CA_RETURN(0);
}

int CfgAdmin::cfg_SetChngLogMaxEntries(int maxEntries) {
  // setNumber supplies the number as text to the callback, which then takes the same
  // cfg_SetAttribute path as the string setters above.
  return setNumber(maxEntries, [&](const char *t) { return cfg_SetAttribute(kChangeLogDn, kMaxEntries, t, false); });
}

int CfgAdmin::cfg_SetChngLogAge(int maxAge) {
  return setNumber(maxAge, [&](const char *t) { return cfg_SetAttribute(kChangeLogDn, kMaxAge, t, false); });
}

}  // namespace WEVConfigAdmin
