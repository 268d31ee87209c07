// Fuzz target: referral URLs (the ref values of referral entries) parsed,
// normalised and rendered again.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  Referral r;
  if (r.parse(s.c_str(), true) != 0) return 0;
  for (int scope : {-1, 0, 1, 2}) {
    char* text = r.toString(nullptr, scope, nullptr, LDAP_FILTER_AND);
    if (!text) abort();
    // What is rendered parses again.
    Referral again;
    if (again.parse(text, false) != 0) abort();
    free(text);
    text = r.toString("cn=x,o=y", scope, nullptr, LDAP_FILTER_AND);
    free(text);
  }
  return 0;
}
