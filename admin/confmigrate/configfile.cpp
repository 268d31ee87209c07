// configfile.cpp - ConfigFile: the DN list of one configuration file, the
// comparison that strips a working copy of what its release shipped, and
// the small predicates every merge operation uses.
//
// Values are compared by their attribute's equality rule in the installed
// configuration schema (read once per process), so that a change of only
// the case of a path or a password is kept as a change; plug-in lines keep
// their own comparison (blanks collapsed, case counting).
#include "admin/confmigrate/cm_internal.h"

#include "ossupport/include/osdn.h"
#include "ossupport/include/ospaths.h"
#include "schema/include/schemamanager.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

namespace confmigrate {

namespace {

enum class Rule { Exact, IgnoreCase, Dn };

// Equality rules of the configuration attributes (and of cn and
// objectClass), by lower-cased name; empty when the schema is not there.
const std::map<std::string, Rule> &equalityRules() {
  static std::map<std::string, Rule> rules;
  static std::once_flag once;
  std::call_once(once, [] {
    char *dir = getWEVBaseSchemaDirPath("6.0");
    if (dir == nullptr)
      return;
    SchemaManager schema(dir);
    free(dir);
    for (const char *file : {"V3.system.at", "V3.config.at"})
      schema.readFile(file);
    // Names, own rule and superior of every definition, in types of our
    // own (lookups in the manager's tables would export their template
    // code from this library).
    struct Def {
      std::vector<std::string> names;
      std::string equality, superior;
    };
    std::vector<Def> defs;
    for (const auto &entry : schema.attributesByName()) {
      Attribute &at = *entry.second;
      Def d;
      for (const std::string &n : at.getNames())
        d.names.push_back(Attribute::convert(n));
      d.equality = at.getEquality();
      std::vector<std::string> sup = at.getSuperior();
      if (!sup.empty())
        d.superior = Attribute::convert(sup.front());
      defs.push_back(std::move(d));
    }
    auto named = [&defs](const std::string &name) -> const Def * {
      for (const Def &d : defs)
        for (const std::string &n : d.names)
          if (n == name)
            return &d;
      return nullptr;
    };
    for (const Def &d : defs) {
      // An attribute without its own rule has its superior's.
      std::string eq = d.equality;
      const Def *at = &d;
      for (int depth = 0; eq.empty() && !at->superior.empty() && depth < 8; ++depth) {
        at = named(at->superior);
        if (at == nullptr)
          break;
        eq = at->equality;
      }
      Rule r = Rule::Exact;
      if (strncasecmp(eq.c_str(), "caseIgnore", 10) == 0 || strcasecmp(eq.c_str(), "booleanMatch") == 0 ||
          strcasecmp(eq.c_str(), "objectIdentifierMatch") == 0)
        r = Rule::IgnoreCase;
      else if (strcasecmp(eq.c_str(), "distinguishedNameMatch") == 0)
        r = Rule::Dn;
      for (const std::string &n : d.names)
        rules.emplace(n, r);
    }
  });
  return rules;
}

} // namespace

bool valuesMatch(const char *attr, const char *a, const char *b) {
  if (a == nullptr || b == nullptr)
    return a == b;
  std::string lower;
  for (const char *p = attr ? attr : ""; *p; ++p)
    lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*p))));
  const auto &rules = equalityRules();
  auto it = rules.find(lower);
  const Rule r = it == rules.end() ? Rule::Exact : it->second;
  switch (r) {
  case Rule::IgnoreCase:
    return strcasecmp(a, b) == 0;
  case Rule::Dn:
    return strcmp(a, b) == 0 || compareDns(a, b);
  case Rule::Exact:
    break;
  }
  return strcmp(a, b) == 0;
}

int deleteOne(ConfigFile *cfg, const char *dn, const char *attr, const char *value) {
  char *one[] = {const_cast<char *>(value), nullptr};
  return cfg->getCfgUtils()->delValue(dn, attr, one);
}

} // namespace confmigrate

using namespace confmigrate;

namespace {

const char *const kMultiValued[] = {"OBJECTCLASS",        "orv-slapdCachedAttribute", "orv-slapdSchemaAdditions",
                                    "orv-slapdIncludeSchema", "orv-slapdReferral",    "orv-slapdSetenv",
                                    "orv-slapdSuffix",    "orv-slapdPlugin"};

const char *const kProductSchemaFiles[] = {"V3.modifiedschema", "V3.config.at",     "V3.config.oc",   "V3.user.at",
                                           "V3.user.oc",        "V3.orv.at",        "V3.orv.oc",      "V3.system.at",
                                           "V3.system.oc",      "V3.ldapsyntaxes",  "V3.matchingrules"};

// The text with every run of blanks made one blank.
std::string collapseBlanks(const char *text) {
  std::string out;
  for (const char *p = text; *p; ++p)
    if (!(*p == ' ' && !out.empty() && out.back() == ' '))
      out.push_back(*p);
  return out;
}

} // namespace

ConfigFile::ConfigFile(std::string file, aes_key_data *keyData)
    : m_fileName(std::move(file)), m_cfgDns(nullptr), m_dnNum(0), m_cfgUtils(m_fileName.c_str(), keyData) {
  CM_SCOPE(0x01);
}

ConfigFile::~ConfigFile() {
  CM_SCOPE(0x02);
  for (int i = 0; i < m_dnNum; ++i)
    free(m_cfgDns[i]);
  free(m_cfgDns);
  for (char *dn : m_droppedDns)
    free(dn);
}

std::string ConfigFile::getFileName() { return m_fileName; }
int ConfigFile::getDnNum() { return m_dnNum; }
char **ConfigFile::getCfgDns() { return m_cfgDns; }
WEVConfigUtils::CfgUtils *ConfigFile::getCfgUtils() { return &m_cfgUtils; }

int ConfigFile::getDns() {
  CM_SCOPE(0x03);
  char **dns = nullptr;
  int count = 0;
  int rc = m_cfgUtils.getSubordinates(kConfigDn, 2, &dns, &count);
  // A file without the base entry has no entries to list.
  if (rc == 32) {
    rc = 0;
    count = 0;
    dns = nullptr;
  }
  if (rc != 0) {
    CM_ERROR("getDns: getSubordinates returned rc=%d\n", rc);
    CM_RETURN_INT(1);
  }
  // A second load replaces the list; the old texts stay valid.
  for (int i = 0; i < m_dnNum; ++i)
    m_droppedDns.push_back(m_cfgDns[i]);
  free(m_cfgDns);
  m_dnNum = 0;
  m_cfgDns = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
  if (m_cfgDns == nullptr) {
    CM_ERROR("getDns: could not allocate memory for m_cfgDns\n");
    for (int i = 0; i < count; ++i)
      free(dns[i]);
    free(dns);
    CM_RETURN_INT(90);
  }
  rc = 0;
  for (int i = 0; i < count; ++i) {
    char *canonical = formatDn(dns[i]);
    if (canonical == nullptr) {
      CM_ERROR("getDns: formatDn failed for entry %d\n", i);
      rc = 1;
      break;
    }
    m_cfgDns[m_dnNum++] = canonical;
  }
  for (int i = 0; i < count; ++i)
    free(dns[i]);
  free(dns);
  CM_RETURN_INT(rc);
}

void ConfigFile::dumpDns() {
  CM_SCOPE(0x04);
  for (int i = 0; i < m_dnNum; ++i)
    printf("%s\n", m_cfgDns[i]);
  printf("\n");
}

bool ConfigFile::compareConfigFiles(ConfigFile *other) {
  CM_SCOPE(0x05);
  if (other == nullptr || other->m_cfgDns == nullptr) {
    CM_ERROR("compareConfigFiles: cfg2Dns is NULL\n");
    CM_RETURN_BOOL(false);
  }
  std::vector<char *> common;
  for (int i = 0; i < m_dnNum; ++i)
    for (int j = 0; j < other->m_dnNum; ++j)
      if (strcmp(m_cfgDns[i], other->m_cfgDns[j]) == 0) {
        common.push_back(m_cfgDns[i]);
        break;
      }
  for (char *d : common) {
    if (compareDns(d, kRdbmDn))
      processPlugins(other, false);
    if (compareDns(d, kOldRdbmDn))
      processPlugins(other, true);
    if (compareEntries(d, other)) {
      removeDn(d);
      // A non-leaf entry stays in the file; out of the list it takes no
      // part in the merge.
      m_cfgUtils.removeEntry(d);
    }
  }
  CM_RETURN_BOOL(true);
}

bool ConfigFile::compareEntries(char *dn, ConfigFile *other) {
  CM_SCOPE(0x06);
  _CFGMessage *mine = nullptr, *theirs = nullptr;
  char ***myPos = nullptr, ***theirPos = nullptr;
  CStr a, b;
  m_cfgUtils.getFirstEntry(dn, &mine);
  other->m_cfgUtils.getFirstEntry(dn, &theirs);
  if (mine)
    m_cfgUtils.getFirstAttribute(mine, &a.p, reinterpret_cast<char ****>(&myPos));
  if (theirs)
    other->m_cfgUtils.getFirstAttribute(theirs, &b.p, reinterpret_cast<char ****>(&theirPos));
  bool identical = false;
  for (;;) {
    if (a.p == nullptr) {
      identical = b.p == nullptr;
      break;
    }
    if (b.p == nullptr || strcasecmp(a.p, b.p) != 0)
      break;
    Values x(this), y(other);
    x.read(this, dn, a.p);
    y.read(other, dn, b.p);
    bool differs = x.count != y.count;
    const int n = x.count < y.count ? x.count : y.count;
    for (int i = 0; i < n; ++i) {
      if (!valuesMatch(a.p, x.list[i], y.list[i])) {
        differs = true;
        // With equal counts the first difference ends the stripping.
        if (x.count == y.count)
          break;
        continue;
      }
      // The object classes stay: the configuration interface finds no
      // entry without them, so stripping them would hide the rest of the
      // entry from the comparison and the merge (an identical entry goes
      // whole anyway).
      if (strcasecmp(a.p, "objectclass") == 0)
        continue;
      int rc = deleteOne(this, dn, a.p, x.list[i]);
      if (rc != 0) {
        const int which = x.count == y.count ? 1 : (x.count > y.count ? 2 : 3);
        CM_ERROR("compareEntries: delValue(%d) for %s returned rc=%d, i=%d\n", which, a.p, rc, i);
      }
    }
    if (differs)
      break;
    a.reset();
    b.reset();
    int myRc = mine ? m_cfgUtils.getNextAttribute(mine, &a.p, myPos) : 0;
    int theirRc = theirs ? other->m_cfgUtils.getNextAttribute(theirs, &b.p, theirPos) : 0;
    if (myRc != 0)
      CM_ERROR("compareEntries: getNextAttribute returned rc=%d\n", myRc);
    if (theirRc != 0)
      break;
  }
  if (myPos)
    cfg_ber_free(myPos);
  if (theirPos)
    cfg_ber_free(theirPos);
  if (mine)
    cfg_msgfree(mine);
  if (theirs)
    cfg_msgfree(theirs);
  CM_RETURN_BOOL(identical);
}

bool ConfigFile::processPlugins(ConfigFile *other, bool legacy) {
  CM_SCOPE(0x07);
  const char *entries[] = {legacy ? kOldRdbmDn : kRdbmDn, legacy ? kOldSchemaDbDn : kSchemaDbDn};
  for (const char *dn : entries) {
    Values y(other), x(this);
    if (y.read(other, dn, kPlugin) != 0 || y.count == 0)
      CM_RETURN_BOOL(false);
    if (x.read(this, dn, kPlugin) != 0)
      CM_RETURN_BOOL(false);
    const int n = x.count < y.count ? x.count : y.count;
    for (int i = 0; i < n; ++i) {
      if (!pluginCmp(x.list[i], y.list[i]))
        continue;
      int rc = deleteOne(this, dn, kPlugin, x.list[i]);
      if (rc != 0)
        CM_ERROR("processPlugins: delValue for %s returned rc=%d, i=%d\n", kPlugin, rc, i);
    }
  }
  CM_RETURN_BOOL(true);
}

bool ConfigFile::pluginCmp(const char *a, const char *b) {
  if (a == nullptr || b == nullptr)
    return a == b;
  return collapseBlanks(a) == collapseBlanks(b);
}

bool ConfigFile::processIncSchema(ConfigFile *other) {
  CM_SCOPE(0x09);
  Values v(other);
  int rc = v.read(other, kSchemasNodeDn, kIncludeSchema);
  // No include list left (the comparison took every value, or the whole
  // entry): nothing to clean, not a failure of the step.
  if (rc == 16 || rc == 32)
    CM_RETURN_BOOL(true);
  if (rc != 0) {
    CM_ERROR("processIncSchema: getParamArrayValueInfo for %s returned rc=%d\n", kIncludeSchema, rc);
    CM_RETURN_BOOL(false);
  }
  for (int i = 0; i < v.count; ++i) {
    if (!isWEVFile(v.list[i]))
      continue;
    rc = deleteOne(other, kSchemasNodeDn, kIncludeSchema, v.list[i]);
    if (rc != 0)
      CM_ERROR("processIncSchema: delValue for %s returned rc=%d, i=%d\n", kIncludeSchema, rc, i);
  }
  CM_RETURN_BOOL(true);
}

void ConfigFile::removeDn(char *dn) {
  if (dn == nullptr)
    return;
  for (int i = m_dnNum - 1; i >= 0; --i) {
    if (strcmp(m_cfgDns[i], dn) != 0)
      continue;
    m_droppedDns.push_back(m_cfgDns[i]);
    m_cfgDns[i] = m_cfgDns[m_dnNum - 1];
    m_cfgDns[m_dnNum - 1] = nullptr;
    --m_dnNum;
    return;
  }
}

bool ConfigFile::isMultiVal(char *attributeName) {
  if (attributeName == nullptr)
    return false;
  for (const char *name : kMultiValued)
    if (strcasecmp(attributeName, name) == 0)
      return true;
  return false;
}

bool ConfigFile::isWEVFile(const char *fileName) {
  CM_SCOPE(0x0C);
  if (fileName == nullptr) {
    CM_ERROR("isWEVFile: fileName received is NULL\n");
    CM_RETURN_BOOL(false);
  }
  for (const char *name : kProductSchemaFiles)
    if (strstr(fileName, name) != nullptr)
      CM_RETURN_BOOL(true);
  CM_RETURN_BOOL(false);
}

int ConfigFile::freeParamVals(char **values) {
  if (values == nullptr) {
    CM_SCOPE(0x0D);
    CM_ERROR("ConfigFile::freeParamVals passed a null pointer.\n");
    CM_RETURN_INT(56);
  }
  for (char **p = values; *p; ++p) {
    free(*p);
    *p = nullptr;
  }
  free(values);
  return 0;
}
