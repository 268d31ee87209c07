/*
 * setlocale.cpp - setting a locale by a name the operating system may not
 * know as given: the canonical form is tried in the spellings of to_os_loc,
 * and "C" is the last resort.
 */
#include <clocale>
#include <cstring>

#include "textsvc/include/tis_locale.h"

// Sorted by the first two letters; one language may have several rows.
const tis_name_pair to_os_loc[] = {
    {"cs", "cz"},       {"da", "da"},       {"de", "de"},       {"de_AT", "de_AT"},
    {"de_CH", "de_CH"}, {"el", "el"},       {"en", "C"},        {"en_AU", "en_AU"},
    {"en_CA", "en_CA"}, {"en_IE", "en_IE"}, {"en_NZ", "en_NZ"}, {"en_UK", "en_UK"},
    {"en_US", "en_US"}, {"en_US", "en_US.UTF-8"}, {"es", "es"}, {"es_AR", "es_AR"},
    {"es_BO", "es_BO"}, {"es_CL", "es_CL"}, {"es_CO", "es_CO"}, {"es_CR", "es_CR"},
    {"es_EC", "es_EC"}, {"es_GT", "es_GT"}, {"es_MX", "es_MX"}, {"es_NI", "es_NI"},
    {"es_PA", "es_PA"}, {"es_PE", "es_PE"}, {"es_PY", "es_PY"}, {"es_SV", "es_SV"},
    {"es_UY", "es_UY"}, {"es_VE", "es_VE"}, {"et", "et"},       {"fi", "su"},
    {"fr", "fr"},       {"fr_BE", "fr_BE"}, {"fr_CA", "fr_CA"}, {"fr_CH", "fr_CH"},
    {"hu", "hu"},       {"it", "it"},       {"ja", "ja"},       {"ja", "ja_JP.PCK"},
    {"ja", "ja_JP.SJIS"}, {"ko", "ko"},     {"ko", "ko.UTF-8"}, {"lt", "lt"},
    {"lv", "lv"},       {"nl", "nl"},       {"nl_BE", "nl_BE"}, {"no", "no"},
    {"pl", "pl"},       {"pt", "pt"},       {"pt_BR", "pt_BR"}, {"ru", "ru"},
    {"sv", "sv"},       {"tr", "tr"},       {"zh", "zh"},       {"zh", "zh_CN"},
    {"zh_TW", "zh_TW"}, {"zh_TW", "zh_TW.big5"}, {"zh_TW", "zh_TW.BIG5"}, {"", ""}};

namespace {

const tis_name_pair *table_end() {
  const tis_name_pair *p = to_os_loc;
  while (p->name[0] != '\0') ++p;
  return p;
}

} // namespace

const char *tis_setlocale(int category, const char *name) {
  if (name == nullptr) return std::setlocale(category, nullptr);
  if (std::setlocale(category, name) != nullptr) return name;
  char canon[32];
  tis_canonical_loc(name, canon, sizeof canon);
  const tis_name_pair *end = table_end();
  const tis_name_pair *group = nullptr, *group_end = end;
  for (const tis_name_pair *row = to_os_loc; row != end; ++row) {
    const int cmp = std::strncmp(row->name, canon, 2);
    if (cmp < 0) continue;
    if (cmp > 0) {
      group_end = row;
      break;
    }
    if (group == nullptr) group = row;
    // Same territory, or both without one.
    if (std::strcmp(row->name + 2, canon + 2) == 0 &&
        std::setlocale(category, row->partner) != nullptr)
      return row->partner;
  }
  if (group != nullptr) {
    // The last group of the table offers only its first row.
    const tis_name_pair *stop = group_end == end ? group + 1 : group_end;
    for (const tis_name_pair *row = group; row != stop; ++row)
      if (std::setlocale(category, row->partner) != nullptr) return row->partner;
  }
  std::setlocale(category, "C");
  return "C";
}
