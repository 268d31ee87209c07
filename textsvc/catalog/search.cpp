/*
 * search.cpp - finding a catalog: the language from the environment, the
 * NLSPATH templates, and the language variants tried in each template.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "textsvc/catalog/catalog_internal.h"
#include "textsvc/include/tis_locale.h"

namespace tis::cat {

namespace {

constexpr size_t kMaxPath = 1023;
constexpr size_t kMaxLanguage = 31;

// The language part: up to the first "_", else the first ".", else all.
std::string copy_language(const std::string &v) {
  size_t end = v.find('_');
  if (end == std::string::npos) end = v.find('.');
  return v.substr(0, end);
}

// After the first "_" up to the first "." or the end.
std::string copy_territory(const std::string &v) {
  const size_t us = v.find('_');
  if (us == std::string::npos) return "";
  const size_t dot = v.find('.', us + 1);
  return v.substr(us + 1, dot == std::string::npos ? std::string::npos : dot - us - 1);
}

// After the first ".".
std::string copy_codeset(const std::string &v) {
  const size_t dot = v.find('.');
  return dot == std::string::npos ? "" : v.substr(dot + 1);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Expands one template; the path when it names a cached or existing file.
bool try_path(const std::string &tmpl, const char *name, const std::string &lang,
              std::string *path) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%' || i + 1 >= tmpl.size()) {
      out += tmpl[i];
      continue;
    }
    switch (tmpl[i + 1]) {
    case 'N': out += name; break;
    case 'L': out += lang; break;
    case 'l': out += copy_language(lang); break;
    case 't': out += copy_territory(lang); break;
    case 'c': out += copy_codeset(lang); break;
    default: out += '%'; continue; // the next character is read normally
    }
    ++i;
  }
  if (out.size() > kMaxPath) return false;
  if (!lookupCat(out.c_str()) && !exists(out)) return false;
  *path = out;
  return true;
}

std::string language_of(int flags, const char *language) {
  if (language != nullptr) return std::string(language).substr(0, kMaxLanguage);
  if (flags & TIS_CAT_LC_MESSAGES) {
    // Set but empty counts.
    if (const char *v = std::getenv("LC_ALL")) return std::string(v).substr(0, kMaxLanguage);
    if (const char *v = std::getenv("LC_MESSAGES")) return std::string(v).substr(0, kMaxLanguage);
  }
  char buf[kMaxLanguage + 1];
  tis_os_lang_name(buf, sizeof buf);
  return buf;
}

// Templates are separated by ":" or ";"; a ":" that is the second
// character of a template belongs to it (a drive letter).
template <class Fn> bool each_template(const std::string &list, Fn fn) {
  const std::string all = list + ":";
  std::string cur;
  for (char c : all) {
    if ((c == ':' && cur.size() != 1) || c == ';') {
      if (!cur.empty() && fn(cur)) return true;
      cur.clear();
    } else {
      cur += c;
    }
  }
  return false;
}

tis_catd_t catopen2(const char *name, int flags, const char *language) {
  if (name == nullptr || *name == '\0') return nullptr;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) {
    std::lock_guard<std::mutex> hold(lock());
    return lookupCat(name) || exists(name) ? loadCat(name) : nullptr;
  }
  const std::string lang = language_of(flags, language);
  char buf[64];
  tis_canonical_loc(lang.c_str(), buf, sizeof buf);
  const std::string l1 = buf;
  const std::string l2 = l1.size() > 2 ? l1.substr(0, 2) : "";
  tis_canonical_lang(lang.c_str(), buf, sizeof buf);
  const std::string l3 = l1 == buf ? "" : buf;
  std::string nlspath = tis_get_nlspath();
  if (nlspath.empty()) nlspath = "%N.cat";
  std::lock_guard<std::mutex> hold(lock());
  std::string path;
  const bool found = each_template(nlspath, [&](const std::string &t) {
    return try_path(t, name, l1, &path) ||
           (!l2.empty() && !(flags & TIS_CAT_NO_SHORT) && try_path(t, name, l2, &path)) ||
           (!l3.empty() && !(flags & TIS_CAT_NO_CANON) && try_path(t, name, l3, &path)) ||
           (!(flags & TIS_CAT_NO_C) && try_path(t, name, "C", &path));
  });
  return found ? loadCat(path.c_str()) : nullptr;
}

} // namespace

} // namespace tis::cat

tis_catd_t tis_catopen(const char *name, int flags, const char *language) {
  if (!tis_initialized) tis_init();
  return tis::cat::catopen2(name, flags, language);
}
