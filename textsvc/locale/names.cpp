/*
 * names.cpp - canonical locale names and the canonical language that
 * message catalogs are found by, from the built-in name tables.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "textsvc/include/tis_locale.h"

// Turns the many spellings of a locale name into one form, and that form into the language used
// for catalogs. An exact hit in a name table wins; otherwise the locale function recognises the
// shape of the name from its first characters, and the language function runs on that result.
// Results leave through copy_out, which cuts them to the caller's buffer and reports no
// truncation.
const tis_name_pair to_canonical_loc[] = {
    {"C", "C"},      {"american", "C"}, {"ar_AA", "ar"}, {"Ar_AA", "ar"}, {"cz", "cs"},
    {"japanese", "ja_JP"}, {"Jp_JP", "ja_JP"}, {"su", "fi"}, {"", ""}};

// The zh_TW row is needed because the whole name is looked up before the bare language: without it
// zh_TW would be cut to zh and become zh_CN.
const tis_name_pair to_canonical_lang[] = {
    {"C", "C"},       {"en", "C"},    {"fr", "fr_FR"}, {"ja", "ja_JP"}, {"pt", "pt_BR"},
    {"pt_BR", "pt_BR"}, {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}, {"", ""}};

namespace {

// The casts matter because the ctype functions are undefined for negative values, which a signed
// char holds for bytes above 0x7F.
bool alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool alnum(char c) { return alpha(c) || digit(c); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

int copy_out(const char *text, size_t n, char *buffer, int size) {
  // Without this check a size of 0 would become a huge limit in the next line, and the NUL would
  // be written outside the buffer.
  if (size <= 0) return 0;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return 0;
}

int copy_out(const char *text, char *buffer, int size) {
  return copy_out(text, std::strlen(text), buffer, size);
}

} // namespace

const char *map_string(const tis_name_pair *table, const char *name) {
  if (table == nullptr || name == nullptr) return nullptr;
  // Only a row with both texts empty ends the table. The comparison is case-sensitive, so
  // "American" does not match "american".
  for (; table->name[0] != '\0' || table->partner[0] != '\0'; ++table)
    if (std::strcmp(table->name, name) == 0) return table->partner;
  return nullptr;
}

int tis_os_lang_name(char *buffer, int size) {
  const char *lang = std::getenv("LANG");
  return copy_out(lang && *lang ? lang : "C", buffer, size);
}

int tis_canonical_loc(const char *name, char *buffer, int size) {
  if (name == nullptr) name = "";
  if (const char *hit = map_string(to_canonical_loc, name)) return copy_out(hit, buffer, size);
  // The first six characters decide; those past the end count as NUL.
  char c[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6 && name[i]; ++i) c[i] = name[i];
  // From here "EN-US" and "en_us" take the same path.
  if (c[2] == '-') c[2] = '_';
  char out[6];
  // Four letters and a digit: "enUS1" becomes "en_US".
  if (alpha(c[0]) && alpha(c[1]) && alpha(c[2]) && alpha(c[3]) && digit(c[4])) {
    const char r[] = {c[0], c[1], '_', c[2], c[3]};
    return copy_out(r, 5, buffer, size);
  }
  // A bare language, ended by the NUL or by a separator: "de.ISO8859-1" gives "de".
  if (alpha(c[0]) && alpha(c[1]) && c[2] != '_' && !alnum(c[2])) {
    out[0] = lower(c[0]);
    out[1] = lower(c[1]);
    return copy_out(out, 2, buffer, size);
  }
  // The sixth character must not continue the territory: "fr_ca@euro" gives "fr_CA", but "en_USA"
  // is copied unchanged below.
  if (alpha(c[0]) && alpha(c[1]) && c[2] == '_' && alpha(c[3]) && alpha(c[4]) && !alnum(c[5])) {
    out[0] = lower(c[0]);
    out[1] = lower(c[1]);
    out[2] = '_';
    out[3] = upper(c[3]);
    out[4] = upper(c[4]);
    return copy_out(out, 5, buffer, size);
  }
  return copy_out(name, buffer, size);
}

int tis_canonical_lang(const char *name, char *buffer, int size) {
  // Room for five characters and the NUL, just enough for "xx_YY"; a longer unrecognised name is
  // cut, "english" to "engli".
  char loc[6];
  tis_canonical_loc(name, loc, sizeof loc);
  if (const char *hit = map_string(to_canonical_lang, loc)) return copy_out(hit, buffer, size);
  if (loc[0] && loc[1] && loc[2] == '_') {
    // Drops the territory for good, so "fr_CA" finds the "fr" row and gives "fr_FR", while "de_DE"
    // finds no row and returns "de".
    loc[2] = '\0';
    if (const char *hit = map_string(to_canonical_lang, loc)) return copy_out(hit, buffer, size);
  }
  return copy_out(loc, buffer, size);
}

char *tis_loc_new(const char *name) {
  char *loc = static_cast<char *>(std::calloc(1, 32));
  if (loc != nullptr) tis_canonical_loc(name, loc, 32);
  return loc;
}

int tis_loc_free(char *loc) {
  std::free(loc);
  return 0;
}
