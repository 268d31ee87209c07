// decode_fuzz.cpp - masked values as they come from configuration files
// and stored entries: the masking decoders and the base64 reader must take
// any text without reading outside it.
#include "security/include/base64_blob.h"
#include "security/include/slapd_mask.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const char *t = text.c_str(); // stops at an embedded zero, as callers do

  unsigned char *bytes = nullptr;
  int n = 0;
  if (_slapd_utils_decode_binary(t, &bytes, &n) == 0)
    _slapd_utils_decode_binary_free(&bytes);
  if (_noencode_decode_binary(t, &bytes, &n) == 0)
    _slapd_utils_decode_binary_free(&bytes);
  free(base64ToBinaryBlob(t, &n));
  char *clear = nullptr;
  if (_slapd_utils_decode_buffer(t, &clear) == 0)
    _slapd_utils_decode_buffer_free(&clear);
  return 0;
}
