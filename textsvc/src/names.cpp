/*
 * names.cpp - from a code-set name to a table name: upper-casing, the code
 * set of the process locale for "OS" (also "DOS", "WIN"), dropping a "CP"
 * prefix and every character that is not a letter or digit, then the
 * aliases file, whose lines map a normalised name to a table name.
 */
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#include "textsvc/include/tis_codeset.h"

namespace {

constexpr size_t kWork = 128;

void upcase_into(const char *src, char *dst, size_t cap) {
  size_t i = 0;
  for (; src[i] && i + 1 < cap; ++i)
    dst[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(src[i])));
  dst[i] = '\0';
}

// Code set of the process locale, after setting the locale from the
// environment.
void locale_cs_name(char *dst, size_t cap) {
  std::setlocale(LC_ALL, "");
  const char *cs = nl_langinfo(CODESET);
  upcase_into(cs && *cs ? cs : "ISO88591", dst, cap);
}

FILE *open_aliases() {
  const char *dir = std::getenv("TISDIR");
  char path[256];
  if (dir && *dir) {
    const size_t n = std::strlen(dir);
    if (n + 17 < 255) {
      std::snprintf(path, sizeof path, "%s%ccodeset%caliases", dir, '/', '/');
      if (FILE *f = std::fopen(path, "re")) return f;
    }
    if (n + 9 < 255) {
      std::snprintf(path, sizeof path, "%s%caliases", dir, '/');
      if (FILE *f = std::fopen(path, "re")) return f;
    }
  }
  return std::fopen("aliases", "re");
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Replaces name (of size bytes) by its alias target, if the file has one.
void get_alias(char *name, size_t size) {
  FILE *f = open_aliases();
  if (!f) return;
  char line[kWork];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == '#') continue;
    char *p = line;
    while (*p && is_blank(*p)) ++p;
    char *word = p;
    while (*p && !is_blank(*p)) ++p;
    if (p == word || !*p) continue;
    *p++ = '\0';
    if (std::strcmp(word, name) != 0) continue;
    while (*p && is_blank(*p)) ++p;
    char *target = p;
    while (*p && !is_blank(*p)) ++p;
    // A target must be followed by white space or the line end; one that
    // ends the file without a line end is not taken.
    if (p == target || !*p) continue;
    *p = '\0';
    std::snprintf(name, size, "%s", target);
    break;
  }
  std::fclose(f);
}

} // namespace

int get_table_name(const char *name, char *buffer, int size) {
  if (size <= 0) return 1;
  char work[kWork];
  upcase_into(name ? name : "", work, sizeof work);
  if (!std::strcmp(work, "DOS") || !std::strcmp(work, "WIN") || !std::strcmp(work, "OS"))
    locale_cs_name(work, sizeof work);
  const char *src = work;
  if (src[0] == 'C' && src[1] == 'P') src += 2;
  int k = 0;
  for (; *src && k + 1 < size; ++src)
    if (std::isalnum(static_cast<unsigned char>(*src))) buffer[k++] = *src;
  buffer[k] = '\0';
  get_alias(buffer, static_cast<size_t>(size));
  return 0;
}

int tis_os_cs_name(char *buffer, int size) { return get_table_name("OS", buffer, size); }
