// model_fuzz.cpp - fuzz target of the parsers of the configuration model:
// the input is read as a stream of logical lines, each attribute line made
// into an attribute of its registry type, and the whole input parsed as a
// DN. Refusals are LDIF_Exceptions; anything else is a finding.
#include "config/model/ldif_attribute.h"
#include "config/model/ldif_dn.h"
#include "config/model/ldif_exception.h"
#include "config/model/ldif_line.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
  (void)locale;
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::istringstream in(text);
  int last = 0;
  LDIF_Attributes attrs;
  for (int guard = 0; guard < 10000; ++guard) {
    LDIF_Line line;
    try {
      last = line.next(in, last);
    } catch (const LDIF_Exception &) {
      break;
    }
    if (line.kind == LDIF_Line::endOfFile)
      break;
    try {
      if (line.kind == LDIF_Line::attribute && line.valid)
        attrs += LDIF_Attribute(nullptr, line);
      (void)attrs.str();
    } catch (const LDIF_Exception &) {
    }
  }
  try {
    LDIF_DN dn{cisString(text)};
    (void)dn.str();
  } catch (const LDIF_Exception &) {
  }
  return 0;
}
