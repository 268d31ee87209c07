// Fuzz target: time values, integers, the binding and table forms of
// values and language-tag options, from arbitrary text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  int rc = 0;
  free(str2timestamp(s.c_str(), 0x80, &rc));
  free(str2timestamp(s.c_str(), 0x100, &rc));
  int_str_check(s.c_str());
  for (int syntax : {SYNTAX_CIS, SYNTAX_CES, SYNTAX_INT, SYNTAX_BOOL, SYNTAX_TIME, SYNTAX_UTCTIME}) {
    free(str2syntaxvalue(s.c_str(), syntax, &rc));
    char* out = nullptr;
    value_normalize_for_tables(s.c_str(), &out, syntax);
    free(out);
  }
  char* tags = nullptr;
  parse_language_tags(s.c_str(), 0, &tags, 1);
  free(tags);
  char buf[32];
  parse_language_tags_with_buffer(s.c_str(), buf, sizeof buf);
  contains_valid_language_tag(s.c_str());
  return 0;
}
