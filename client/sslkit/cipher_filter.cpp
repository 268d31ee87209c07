// cipher_filter.cpp - the library's set-text entry point of the SSL kit:
// before a cipher list reaches the kit, the weak cipher codes (NULL,
// export and single-DES suites) are taken out of it, unless the process
// explicitly allows them; a list that cannot be filtered is refused.
#include "client/sslkit/sslkit_internal.h"

#include "client/common/debug.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

using dirclient::kLevelConn;

namespace {
const char kWeakCodes[] = "00010203040506096264";
}

extern "C" {

int weak_ciphers_are_allowed(void) {
  char *v = dirclient::envCopy("LDAP_OPT_ALLOW_WEAK_CIPHER");
  int allowed = v && strcasecmp(v, "TRUE") == 0;
  std::free(v);
  return allowed;
}

char *hex_filter(const char *value, const char *list) {
  if (!value)
    return nullptr;
  size_t len = std::strlen(value);
  if (len % 2 != 0)
    return nullptr;
  char *out = static_cast<char *>(std::calloc(len + 1, 1));
  if (!out)
    return nullptr;
  size_t listLen = list ? std::strlen(list) : 0;
  if (listLen == 0 || len == 0)
    return out;
  size_t n = 0;
  for (size_t i = 0; i < len; i += 2) {
    bool listed = false;
    // Codes are whole two-character units at even positions of the list.
    for (size_t j = 0; j + 1 < listLen; j += 2)
      if (list[j] == value[i] && list[j + 1] == value[i + 1]) {
        listed = true;
        break;
      }
    if (!listed) {
      out[n++] = value[i];
      out[n++] = value[i + 1];
    }
  }
  return out;
}

int vktAttributeSetBufferWrapper(vkt_handle h, int id, const char *value, int length) {
  if (id == VKT_USER_DATA)
    CL_DEBUG(kLevelConn, "vktAttributeSetBufferWrapper: setting VKT_USER_DATA in: %ld 0x%p  size: %d\n",
             reinterpret_cast<long>(h), static_cast<const void *>(value), length);
  char *filtered = nullptr;
  if (id == VKT_V3_CIPHER_SPECS || id == VKT_TLSV10_CIPHER_SPECS) {
    if (!weak_ciphers_are_allowed()) {
      filtered = hex_filter(value, kWeakCodes);
      CL_DEBUG(kLevelConn, "filtered cipher = \"%s\"\n", filtered ? filtered : "NULL");
      // A list that could not be filtered (odd length, or no memory) never
      // reaches the kit as it stands: it could carry a weak code.
      if (value && !filtered)
        return std::strlen(value) % 2 != 0 ? VKT_ERROR_BAD_V3_CIPHER : VKT_INSUFFICIENT_STORAGE;
    } else {
      CL_DEBUG(kLevelConn, "cipher = \"%s\"\n", value ? value : "NULL");
    }
  }
  // A filtered list is shorter than the caller's: an explicit length is
  // the filtered one, or the kit would read past its end.
  if (filtered && length > 0)
    length = static_cast<int>(std::strlen(filtered));
  int rc = g_pVktKitSetBuffer ? g_pVktKitSetBuffer(h, id, filtered ? filtered : value, length)
                              : VKT_API_NOT_AVAILABLE;
  std::free(filtered);
  return rc;
}

} // extern "C"
