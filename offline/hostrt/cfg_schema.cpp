// The schema section (checking level, base and additional schema files,
// parsed in that order) and the schema back end's entry.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/ldcf_api.h"

namespace {
const char kSchemaSection[] = "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kSchemaDb[] = "CN=SCHEMADB,CN=LDCF BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
}  // namespace

int setSchemaCheck(const char* value) {
  static const struct {
    const char* word;
    int level;
  } kLevels[] = {{"V2", 1}, {"V3", 2}, {"V3_lenient", 3}, {"NONE", 4}};
  for (const auto& l : kLevels)
    if (value && strcasecmp(value, l.word) == 0) return ldcf_api_set_schema_check(l.level), 0;
  HRT_ERROR("Error - setSchemaCheck: Valid options for schema check are V3, V3_LENIENT, and V2\n");
  return 80;
}

int processIncludeSchema(const char* path) {
  char* copy = path ? strdup(path) : nullptr;
  if (!copy) return 90;
  FILE* f = fopen(copy, "r");
  if (!f) {
    hostrt::message(0, 8, 6, copy);
    free(copy);
    return 1;
  }
  fclose(f);
  int rc = ldcf_api_schema_parse(copy);
  free(copy);
  return rc;
}

int getORVSchemaConfigurationInfo(_CFG* h) {
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, kSchemaSection, CFG_SCOPE_BASE, "objectclass=*", nullptr,
                               &result, &entry, &dn);
  if (rc == 32) hostrt::message(0, 8, 102, kSchemaSection);
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [](const char* name, char** values) {
      using hostrt::isAttr;
      if (isAttr(name, "objectclass") || isAttr(name, "cn") ||
          isAttr(name, "orv-slapdSchemaAdditions"))
        return 0;
      if (isAttr(name, "orv-slapdSchemaCheck")) return values ? setSchemaCheck(values[0]) : 0;
      if (isAttr(name, "orv-slapdIncludeSchema")) {
        int one = 0;
        for (char** v = values; v && *v && one == 0; ++v) one = processIncludeSchema(*v);
        return one;
      }
      hostrt::message(0, 4, 103, name, kSchemaSection);
      return 0;
    });
  if (rc == 0) {
    char** additions = cfg_get_values(h, entry, "orv-slapdSchemaAdditions");
    if (!additions) HRT_TRACE("getORVSchemaConfigurationInfo: no additional schema files\n");
    for (char** v = additions; v && *v && rc == 0; ++v) rc = processIncludeSchema(*v);
    cfg_value_free(additions);
  }
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    hostrt::message(0, 4, 101, kSchemaSection);
    cfg_perror(h, kSchemaSection);
  }
  return rc;
}

int getSchemaDBLDCFORVSchemaConfigurationInfo(_CFG* h, _Backend* be, int mode) {
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc =
      hostrt::searchEntry(h, kSchemaDb, CFG_SCOPE_BASE, "objectclass=*", nullptr, &result, &entry, &dn);
  if (rc == 32) {
    cfg_msgfree(result);
    hostrt::message(0, 8, 102, kSchemaDb);
    setSafeMode();
    ldcf_api_schema_complete();
    return 0;
  }
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
      using hostrt::isAttr;
      if (isAttr(name, "objectclass") || isAttr(name, "cn")) return 0;
      if (isAttr(name, "orv-slapdSuffix")) {
        if (values && strcasecmp(values[0], "cn=schema") != 0)
          HRT_TRACE("getSchemaDBLDCFORVSchemaConfigurationInfo: schema suffix %s\n", values[0]);
        return processSuffixList(values, be);
      }
      if (isAttr(name, "orv-slapdPlugin")) {
        if (mode != 1) return 0;
        int one = 0;
        for (char** v = values; v && *v && one == 0; ++v) {
          char* line = strdup(*v);
          if (!line) return 90;
          char* argv[FP_MAX_ARGS + 1];
          int argc = 0;
          fp_parse_line(line, &argc, argv);
          one = processPlugin(be, argc, argv);
          free(line);
        }
        return one;
      }
      hostrt::message(0, 4, 103, name, dn);
      return 0;
    });
  if (rc == 0) rc = ldcf_api_schema_complete();
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    hostrt::message(0, 4, 101, "cn=Schema DB");
    cfg_perror(h, "cn=Schema DB");
  }
  return rc;
}
