// codepage.cpp - the process-wide locale and local code page of the client
// library, and the table that maps character-set names to the code-page
// names handed to the converters.
//
// Setting either marks every cached converter for reopening. The locale is
// changed under the process's locale lock; the code page is set at start-up
// or by an explicit call before conversions run concurrently.
#include "client/include/ldap_xlate.h"
#include "client/xlate/xlate_internal.h"

#include "client/common/debug.h"

#include <langinfo.h>
#include <pthread.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

using namespace dirclient;

namespace {

const char kDefaultLocalePath[] = "/usr/lib/locale";
const char kDefaultCodepage[] = "ISO8859-1";

// Both strings are heap copies owned here. Null means not yet set, and a replaced string is freed,
// so a pointer from localCodepage() is good only until the next change.
char *ldap_global_locale = nullptr;
char *ldap_global_codepage = nullptr;

pthread_mutex_t fallbackLocaleMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t *boundLocaleMutex = nullptr;

struct CharsetRow {
  const char *charset, *codepage;
};
// The lookup compares whole names and minds case, so ISO-8859-15 gives ISO885915 while iso-8859-15
// finds nothing. A name without a row, such as UTF-8, is refused with 89.
const CharsetRow kCharsets[] = {
    {"ISO-8859-1", "ISO88591"}, {"ISO-8859-2", "ISO88592"},   {"ISO-8859-5", "ISO88595"},
    {"ISO-8859-6", "ISO88596"}, {"ISO-8859-7", "ISO88597"},   {"ISO-8859-8", "ISO88598"},
    {"ISO-8859-9", "ISO88599"}, {"ISO-8859-15", "ISO885915"}, {"CP437", "437"},
    {"CP850", "850"},           {"CP852", "852"},             {"CP857", "857"},
    {"CP862", "862"},           {"CP864", "864"},             {"CP866", "866"},
    {"CP869", "869"},           {"TIS-620", "TIS620"},        {"CP1250", "1250"},
    {"CP1251", "1251"},         {"CP1253", "1253"},           {"CP1254", "1254"},
    {"CP1255", "1255"},         {"CP1256", "1256"},           {"EUC-JP", "EUCJP"},
    {"EUC-KR", "EUCKR"},        {"EUC-CN", "EUCCN"},          {"EUC-TW", "EUCTW"},
    {"Shift-JIS", "SJIS"},      {"GBK", "GBK"},               {"Big5", "BIG5"},
    {"KSC", "949"},             {"GB18030", "GB18030"},       {"CP-1252", "1252"},
};

// Returns a heap string the caller frees, or null. Without a bound langinfo call it takes the
// locale lock itself, so it must not be entered with that lock held.
char *osCodeset() {
  const xlate::ConverterOps *ops = xlate::boundConverter();
  if (ops && ops->langinfo)
    return ops->langinfo();
  if (xlate::lockLocale() != 0)
    return nullptr;
  const char *cs = nl_langinfo(CODESET);
  // Copied before unlocking, because a later setlocale may overwrite the storage behind cs. An
  // empty name counts as none, and at most 32 characters are kept.
  char *copy = cs && *cs ? strndup(cs, 32) : nullptr;
  xlate::unlockLocale();
  return copy;
}

} // namespace

namespace dirclient::xlate {

void bindLocaleMutex(pthread_mutex_t *mutex) { boundLocaleMutex = mutex; }

// On a nonzero result the lock is not held, so the caller must return without calling
// unlockLocale. Both functions look up the mutex anew, so it must not be rebound between the two.
int lockLocale() {
  int rc = pthread_mutex_lock(boundLocaleMutex ? boundLocaleMutex : &fallbackLocaleMutex);
  if (rc != 0)
    CL_DEBUG(kLevelError, "Error in pthread_mutex_lock at File %s, Line %d, errno %d\n", __FILE__,
             __LINE__, rc);
  return rc;
}

void unlockLocale() {
  int rc = pthread_mutex_unlock(boundLocaleMutex ? boundLocaleMutex : &fallbackLocaleMutex);
  if (rc != 0)
    CL_DEBUG(kLevelError, "Error in pthread_mutex_unlock at File %s, Line %d, errno %d\n",
             __FILE__, __LINE__, rc);
}

const char *localCodepage() { return ldap_global_codepage; }

} // namespace dirclient::xlate

extern "C" {

int ldap_is_locale_set(void) { return ldap_global_locale ? 1 : 0; }

int ldap_is_codepage_set(void) { return ldap_global_codepage ? 1 : 0; }

char *ldap_get_locale(void) {
  if (xlate::lockLocale() != 0)
    return nullptr;
  const char *l = setlocale(LC_CTYPE, nullptr);
  char *copy = l ? strdup(l) : nullptr;
  xlate::unlockLocale();
  return copy;
}

char *ldap_get_default_locale_path(void) {
  CL_DEBUG(kLevelXlate, "ldap_get_default_locale_path: path = %s\n", kDefaultLocalePath);
  return strdup(kDefaultLocalePath);
}

int ldap_set_locale_path(void) {
  char *path = ldap_get_default_locale_path();
  if (!path)
    return 82;
  int rc = envPrepend("LOCPATH", ':', path);
  std::free(path);
  return rc;
}

char *ldap_get_iconv_compliant_codepage(const char *name) {
  if (!name || !*name) {
    CL_DEBUG(kLevelXlate, "ldap_get_iconv_compliant_codepage: replacing             NULL or empty "
                          "codepage with ISO-8859-1(default)\n");
    return strdup(kDefaultCodepage);
  }
  return strdup(name);
}

// A given name replaces the code page, while null only fills in a missing one, from LDAP_CODEPAGE
// first and the system's code set second. An empty name is refused with 89 when a code page is
// already set, yet selects ISO8859-1 when none is.
int ldap_set_iconv_local_codepage(const char *name) {
  CL_DEBUG(kLevelXlate, "ldap_set_iconv_local_codepage: codepage = %s\n", name ? name : "NULL");
  int rc = ldap_set_locale_path();
  if (rc == 0 && name) {
    if (ldap_global_codepage) {
      if (!*name) {
        CL_DEBUG(kLevelXlate, "ldap_set_iconv_local_codepage: Error:                   Empty "
                              "codepage string\n");
        rc = 89;
      } else {
        // Copy first, free second: a failed strdup then leaves the old code page in place, and
        // name may even point at the old string.
        char *copy = strdup(name);
        if (!copy) {
          rc = 90;
        } else {
          std::free(ldap_global_codepage);
          ldap_global_codepage = copy;
        }
      }
    } else {
      ldap_global_codepage = ldap_get_iconv_compliant_codepage(name);
      if (!ldap_global_codepage)
        rc = 90;
    }
  } else if (rc == 0) {
    char *value = envCopy("LDAP_CODEPAGE");
    if (value) {
      CL_DEBUG(kLevelXlate, "ldap_set_iconv_local_codepage: Using                set in "
                            "environment variable LDAP_CODEPAGE : %s\n",
               value);
    } else {
      value = osCodeset();
      if (value)
        CL_DEBUG(kLevelXlate,
                 "ldap_set_iconv_local_codepage: Using codepage returned by ldap_nl_langinfo : %s\n",
                 value);
    }
    // Finding no name is an error even when a code page is already set. A name that is found is
    // dropped in that case and the existing one stays.
    if (!value) {
      rc = 89;
    } else if (!ldap_global_codepage) {
      ldap_global_codepage = ldap_get_iconv_compliant_codepage(value);
      if (!ldap_global_codepage) {
        CL_DEBUG(kLevelXlate, "ldap_set_iconv_local_codepage: Error in                "
                              "ldap_get_iconv_compliant_codepage - returned NULL\n");
        rc = 90;
      }
    }
    std::free(value);
  }
  // Reached on failures too, so after any call the next conversion in each direction reopens its
  // converter.
  xlate::markAllForReopen();
  return rc;
}

char *ldap_get_iconv_local_codepage(void) {
  return ldap_global_codepage ? strdup(ldap_global_codepage) : nullptr;
}

int ldap_set_locale(const char *name) {
  CL_DEBUG(kLevelXlate, "ldap_set_locale: locale = %s\n", name ? name : "NULL");
  int rc = ldap_set_locale_path();
  if (rc != 0)
    return rc;
  if (xlate::lockLocale() != 0)
    return 129;
  CL_DEBUG(kLevelXlate,
           "ldap_set_locale: Calling setlocale(LC_ALL, \"%s\")                            \n",
           name ? name : "");
  const char *result = setlocale(LC_ALL, name ? name : "");
  if (!result) {
    CL_DEBUG(kLevelError, "ldap_set_locale: setlocale returned error,             errno = %d\n",
             errno);
    xlate::unlockLocale();
    return 82;
  }
  char *copy = strdup(result);
  std::free(ldap_global_locale);
  ldap_global_locale = copy;
  // The lock has to go before the code page is worked out: osCodeset may take it again, and a
  // default mutex must not be relocked by its owner.
  xlate::unlockLocale();
  // A named locale drops the old code page so that the call below derives a new one. Null or an
  // empty name keeps a code page set earlier.
  if (name && *name) {
    std::free(ldap_global_codepage);
    ldap_global_codepage = nullptr;
  }
  return ldap_set_iconv_local_codepage(nullptr);
}

int ldap_set_iconv_local_charset(const char *charset) {
  if (!charset)
    return 89;
  if (!ldap_is_locale_set()) {
    // Setting the locale can fill in a code page, which the matching row below then replaces. An
    // unknown charset still leaves the locale set.
    int rc = ldap_set_locale("");
    if (rc != 0)
      return rc;
  }
  for (const CharsetRow &row : kCharsets)
    if (std::strcmp(row.charset, charset) == 0)
      return ldap_set_iconv_local_codepage(row.codepage);
  return 89;
}

int ldap_char_size(const char *text) {
  if (!text)
    return 0;
  std::mbstate_t st{};
  // Measures the first character under the current LC_CTYPE, from a fresh shift state. In a UTF-8
  // locale C3 A9 gives 2, while C3 before the terminator is invalid and gives 1, so a caller
  // stepping through text still moves on.
  size_t n = std::mbrlen(text, MB_CUR_MAX, &st);
  if (n == 0)
    return 0;
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
    return 1;
  return static_cast<int>(n);
}

} // extern "C"
