// The quality rules of a new password: minimum length, letters and other
// characters, characters not in the old password, and how often one
// character may occur.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/srv_globals.h"
#include "security/include/pwd_format.h"
#include "store/access/ppolicy_sql.h"
#include "store/core/include/rdbm_debug.h"

namespace {

const int kConstraint = 19;

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The text the rules examine of a stored form; false when it cannot be had.
bool examinable(int format, const char* value, int length, std::string* out) {
  if (format == PWD_FORMAT_CLEAR) {
    out->assign(value, length);
    return true;
  }
  if (format == PWD_FORMAT_IMASK || format == PWD_FORMAT_AES256 || format == PWD_FORMAT_AES192 ||
      format == PWD_FORMAT_AES128) {
    std::string copy(value, length);
    char* clear = nullptr;
    if (!unformat_password(copy.c_str(), &clear, g_DirKeyData)) return false;
    out->assign(clear ? clear : "");
    free(clear);
    return true;
  }
  return false;
}

}  // namespace

int pwdValidatePassword(entry* e, const char* password, int length, int* reason, int checkSyntax, int compareOld,
                        const char* oldPassword, int oldLength) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "entering pwdValidatePassword...\n");
  if (reason) *reason = 0;
  int dummy = 0;
  if (!reason) reason = &dummy;
  if (!password || length < 0) return kConstraint;

  const char* old = nullptr;
  int oldLen = 0;
  if (const berval* v = pwdsql::first_value(e, "userPassword")) {
    old = v->bv_val;
    oldLen = static_cast<int>(v->bv_len);
  } else if (oldPassword && oldLength > 0) {
    old = oldPassword;
    oldLen = oldLength;
  }

  std::string pw;
  const int format = check_format(password, static_cast<unsigned>(length));
  if (format == PWD_FORMAT_CRYPT || format == PWD_FORMAT_SHA) {
    // A one-way hash cannot be examined.
    if (checkSyntax == 1) return 0;
    if (checkSyntax != 2) return kConstraint;
    *reason = PWD_CODE_INSUFFICIENT_QUALITY;
    pw.clear();
  } else if (format == PWD_FORMAT_MD5 || !examinable(format, password, length, &pw)) {
    return kConstraint;
  }

  const int minLength = pwdGetMinimumLength();
  if (minLength > 0 && static_cast<int>(pw.size()) < minLength) {
    *reason = PWD_CODE_TOO_SHORT;
    return kConstraint;
  }
  int letters = 0, others = 0;
  for (unsigned char c : pw) (is_letter(c) ? letters : others)++;
  const int minAlpha = pwdGetMinAlphaChars();
  if (minAlpha > 0 && (pw.empty() || letters < minAlpha)) {
    *reason = PWD_CODE_INSUFFICIENT_QUALITY;
    return kConstraint;
  }
  const int minOther = pwdGetMinOtherChars();
  if (minOther > 0 && others < minOther) {
    *reason = PWD_CODE_INSUFFICIENT_QUALITY;
    return kConstraint;
  }
  if (pw.empty() && *reason == PWD_CODE_INSUFFICIENT_QUALITY) return kConstraint;
  const int minDiff = pwdGetMinDiffChars();
  if (minDiff > 0 && compareOld && old) {
    const int oldFormat = check_format(old, static_cast<unsigned>(oldLen));
    std::string oldText;
    if (oldFormat > PWD_FORMAT_CLEAR || !examinable(oldFormat, old, oldLen, &oldText)) {
      if (checkSyntax == 1) return 0;
      *reason = PWD_CODE_INSUFFICIENT_QUALITY;
      return kConstraint;
    }
    int diff = 0;
    for (char c : pw)
      if (oldText.find(c) == std::string::npos) ++diff;
    if (diff < minDiff) {
      *reason = PWD_CODE_INSUFFICIENT_QUALITY;
      return kConstraint;
    }
  }
  const int maxRepeat = pwdGetMaxRepeatChars();
  if (maxRepeat > 0) {
    for (size_t i = 0; i < pw.size(); ++i) {
      int n = 0;
      for (size_t k = i; k < pw.size(); ++k)
        if (pw[k] == pw[i]) ++n;
      if (n > maxRepeat) {
        *reason = PWD_CODE_INSUFFICIENT_QUALITY;
        return kConstraint;
      }
    }
  }
  return 0;
}
