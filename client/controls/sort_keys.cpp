// sort_keys.cpp - the sort-key text that applications and tools describe a
// sort order with ("cn -sn:2.5.13.3 uid:"), parsed into a key list.
#include "client/include/ldap_pagesort.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {

// Splits the text at spaces and turns each word into a heap-allocated key. The array is zeroed and
// one slot longer than the word count, so it is null-terminated at every stage of filling. That
// lets the builder hand a half-filled list to the same free function that callers use on a
// finished one.
void ldap_free_sort_keylist(LDAPSortKey **keys) {
  if (!keys)
    return;
  for (LDAPSortKey **k = keys; *k; ++k) {
    std::free((*k)->attributeType);
    std::free((*k)->orderingRule);
    std::free(*k);
  }
  std::free(keys);
}

int ldap_create_sort_keylist(LDAPSortKey ***out, const char *text) {
  if (!out)
    return 89;
  *out = nullptr;
  if (!text)
    return 89;
  std::vector<std::string> words;
  for (const char *p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char *q = std::strchr(p, ' ');
    if (!q)
      q = p + std::strlen(p);
    words.emplace_back(p, q);
    p = q;
  }
  // Reached with no words when the text is empty or holds only spaces.
  if (words.empty())
    return 89;
  auto **keys = static_cast<LDAPSortKey **>(std::calloc(words.size() + 1, sizeof(LDAPSortKey *)));
  if (!keys)
    return 90;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string w = words[i];
    auto *k = static_cast<LDAPSortKey *>(std::calloc(1, sizeof(LDAPSortKey)));
    // Stored before the null check: a failed allocation then ends the list right here for the free
    // call.
    keys[i] = k;
    if (!k) {
      ldap_free_sort_keylist(keys);
      return 90;
    }
    if (!w.empty() && w[0] == '-') {
      k->reverseOrder = 1;
      w.erase(0, 1);
    }
    size_t colon = w.find(':');
    k->attributeType = strdup(w.substr(0, colon).c_str());
    bool ok = k->attributeType != nullptr;
    if (colon != std::string::npos)
      ok = ok && (k->orderingRule = strdup(w.c_str() + colon + 1)) != nullptr;
    if (!ok) {
      ldap_free_sort_keylist(keys);
      return 90;
    }
  }
  *out = keys;
  return 0;
}

} // extern "C"
