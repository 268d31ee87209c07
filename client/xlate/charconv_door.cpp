// charconv_door.cpp - binds the code-page translation to the text services'
// converter wrappers (ldap_iconv_open, ldap_iconv, ldap_iconv_close,
// ldap_nl_langinfo) and their locale lock when the shared library is loaded. The static build used
// by the fuzz and white-box tests leaves this file out and binds its own.
#include "client/xlate/xlate_internal.h"
#include "textsvc/include/ldap_charconv.h"

#include <cerrno>

namespace {

void *openConv(const char *to, const char *from) { return ldap_iconv_open(to, from); }

int convert(void *conv, char **in, size_t *inlen, char **out, size_t *outspace) {
  size_t r = ldap_iconv(static_cast<ldap_iconv_t>(conv), in, inlen, out, outspace);
  return r == static_cast<size_t>(-1) ? -1 : 0;
}

void closeConv(void *conv) { ldap_iconv_close(static_cast<ldap_iconv_t>(conv)); }

char *langinfo() { return ldap_nl_langinfo(); }

const dirclient::xlate::ConverterOps kCharconvOps = {openConv, convert, closeConv, langinfo};

bool bindTextServices() {
  dirclient::xlate::bindConverter(&kCharconvOps);
  // Locale changes and queries share the text services' lock.
  if (initLocaleMutex() == 0)
    dirclient::xlate::bindLocaleMutex(&set_locale_mutex);
  return true;
}

// Bound before any caller can reach the library's interface.
const bool bound = bindTextServices();

} // namespace
