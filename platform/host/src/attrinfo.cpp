// The attribute records of the loaded schema, looked up by any of their
// names or their OID (case-insensitive).
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/host/src/attrinfo.h"

namespace srvutil {

namespace {
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};
std::mutex g_mutex;
std::map<std::string, asyntaxinfo*, CaseLess> g_byName;
bool g_loaded = false;
}  // namespace

asyntaxinfo* attrInfo(const char* type) {
  if (!type) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_byName.find(type);
  if (it != g_byName.end()) return it->second;
  // While language tags are on, "cn;lang-en" is a description of cn.
  const char* semi = strchr(type, ';');
  if (!semi || !get_g_language_tags_enabled() || !onlyLanguageTags(type)) return nullptr;
  it = g_byName.find(std::string(type, semi - type));
  return it == g_byName.end() ? nullptr : it->second;
}

bool schemaLoaded() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_loaded;
}

void registerAttrInfo(asyntaxinfo* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = true;
  if (info->asi_names)
    for (char** n = info->asi_names; *n; ++n) g_byName[*n] = info;
  if (info->asi_oid) g_byName[info->asi_oid] = info;
}

void replaceAttrInfo(const std::vector<asyntaxinfo*>& records) {
  std::map<std::string, asyntaxinfo*, CaseLess> fresh;
  for (asyntaxinfo* info : records) {
    for (char** n = info->asi_names; n && *n; ++n) fresh[*n] = info;
    if (info->asi_oid) fresh[info->asi_oid] = info;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_byName.swap(fresh);
  g_loaded = !records.empty();
}

void clearAttrInfo(void (*freefn)(asyntaxinfo*)) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::map<asyntaxinfo*, bool> seen;
  for (auto& kv : g_byName) seen[kv.second] = true;
  g_byName.clear();
  g_loaded = false;
  if (freefn)
    for (auto& kv : seen) freefn(kv.first);
}

}  // namespace srvutil
