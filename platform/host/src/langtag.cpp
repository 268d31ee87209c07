// Language-tag options of attribute descriptions ("cn;lang-en-us").
//
// A tag is the option "lang-" followed by subtags of 1 to 8 letters or
// digits (the first letters only) joined by "-", optionally ending in "-"
// (a range). Other options (";binary") are not tags and are left alone.
// Reads stay within the description's own bytes.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/host/src/srvutil_internal.h"

namespace {

std::atomic<int> g_enabled{0};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }

bool isLangOption(const std::string& o) { return o.size() >= 5 && strncasecmp(o.c_str(), "lang-", 5) == 0; }

bool validTag(const std::string& o) {
  if (!isLangOption(o)) return false;
  size_t i = 5, n = o.size();
  if (i == n) return false;
  bool first = true;
  while (i < n) {
    size_t start = i;
    while (i < n && (first ? isAlpha(o[i]) : isAlnum(o[i]))) ++i;
    size_t len = i - start;
    if (len < 1 || len > 8) return false;
    first = false;
    if (i == n) return true;
    if (o[i] != '-') return false;
    ++i;
    if (i == n) return true;  // a range: "lang-en-"
  }
  return true;
}

// Options after the base type; false for an empty option.
bool splitOptions(const char* type, std::vector<std::string>& options) {
  const char* semi = strchr(type, ';');
  while (semi) {
    const char* next = strchr(semi + 1, ';');
    std::string o = next ? std::string(semi + 1, next - semi - 1) : std::string(semi + 1);
    if (o.empty()) return false;
    options.push_back(o);
    semi = next;
  }
  return true;
}

// The tags of a description joined by ";"; 0, or 21 for a malformed one.
int tagsOf(const char* type, bool lower, std::string& out) {
  out.clear();
  std::vector<std::string> options;
  if (!splitOptions(type, options)) return SRV_LDAP_INVALID_SYNTAX;
  for (auto& o : options) {
    if (!isLangOption(o)) continue;
    if (!validTag(o)) return SRV_LDAP_INVALID_SYNTAX;
    if (lower)
      for (auto& c : o)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (!out.empty()) out.push_back(';');
    out += o;
  }
  return 0;
}

size_t baseLength(const char* type) {
  const char* semi = strchr(type, ';');
  return semi ? static_cast<size_t>(semi - type) : strlen(type);
}

// type names the same base as want and carries want's options or only
// language tags in addition.
bool sameOrTagged(const char* type, const char* want) {
  size_t bl = baseLength(want);
  if (baseLength(type) != bl || strncasecmp(type, want, bl) != 0) return false;
  if (strcasecmp(type, want) == 0) return true;
  std::vector<std::string> opts;
  if (!splitOptions(type, opts)) return false;
  for (auto& o : opts)
    if (!validTag(o)) return false;
  return want[bl] == 0;
}

}  // namespace

namespace srvutil {

bool descriptionSelects(const char* want, const char* type) {
  if (!want || !type) return false;
  size_t bl = baseLength(want);
  if (baseLength(type) != bl || strncasecmp(type, want, bl) != 0) return false;
  std::vector<std::string> wanted, held;
  if (!splitOptions(want, wanted) || !splitOptions(type, held)) return false;
  // Every option asked for is held; a tag ending in "-" is a range that
  // also takes the longer tags it begins ("lang-en-" takes lang-en-gb).
  for (const std::string& w : wanted) {
    bool range = isLangOption(w) && w.back() == '-';
    bool found = false;
    for (const std::string& h : held) {
      if (strcasecmp(h.c_str(), w.c_str()) == 0) found = true;
      else if (range && ((h.size() >= w.size() && strncasecmp(h.c_str(), w.c_str(), w.size()) == 0) ||
                         (h.size() + 1 == w.size() && strncasecmp(h.c_str(), w.c_str(), h.size()) == 0)))
        found = true;
      if (found) break;
    }
    if (!found) return false;
  }
  return true;
}

bool onlyLanguageTags(const char* type) {
  std::vector<std::string> options;
  if (!type || !splitOptions(type, options) || options.empty()) return false;
  for (auto& o : options)
    if (!validTag(o)) return false;
  return true;
}

}  // namespace srvutil

extern "C" {

void set_g_language_tags_enabled(int on) { g_enabled = on ? 1 : 0; }
int get_g_language_tags_enabled(void) { return g_enabled; }

int parse_language_tags(const char* type, int, char** tags, int lower) {
  if (!tags) return 89;
  *tags = nullptr;
  if (!type) return SRV_LDAP_INVALID_SYNTAX;
  std::string out;
  int rc = tagsOf(type, lower != 0, out);
  if (rc != 0 || out.empty()) return rc;
  if (!(*tags = strdup(out.c_str()))) return SRV_LDAP_NO_MEMORY;
  return 0;
}

int parse_language_tags_with_buffer(const char* type, char* buf, size_t size) {
  if (!buf || size == 0) return 89;
  buf[0] = 0;
  if (!type) return SRV_LDAP_INVALID_SYNTAX;
  std::string out;
  int rc = tagsOf(type, true, out);
  if (rc != 0) return rc;
  if (out.size() + 1 > size) return 89;
  memcpy(buf, out.c_str(), out.size() + 1);
  return 0;
}

int contains_valid_language_tag(const char* type) {
  if (!type) return 0;
  std::string out;
  return tagsOf(type, false, out) == 0 && !out.empty();
}

attr* attr_find_attr_or_lang_tag_version(const entry* e, const char* type) {
  if (!e || !type) return nullptr;
  for (attr* a = e->e_attrs; a; a = a->a_next)
    if (a->a_type && sameOrTagged(a->a_type, type)) return a;
  return nullptr;
}

attr* attr_find_next_attr_match(attr* after, const char* type) {
  if (!after || !type) return nullptr;
  for (attr* a = after->a_next; a; a = a->a_next)
    if (a->a_type && sameOrTagged(a->a_type, type)) return a;
  return nullptr;
}

}  // extern "C"
