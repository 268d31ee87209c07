// cis_string.cpp - comparison and wide append of cisString.
#include "config/model/cis_string.h"

#include "config/model/text_utils.h"

#include <strings.h>

cisString &cisString::append(const std::wstring &w, size_t pos, size_t n) {
  if (pos >= w.size())
    return *this;
  std::string narrow = wide2multibyte(w.substr(pos, n));
  std::string::append(narrow);
  return *this;
}

int cisString::compare(const char *s) const { return strcasecmp(c_str(), s); }

int cisString::compare(const std::string &s) const { return compare(s.empty() ? "" : s.c_str()); }

int cisString::compare(const cisString &s) const { return compare(s.empty() ? "" : s.c_str()); }
