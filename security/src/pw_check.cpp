// pw_check.cpp - telling a stored value's encoding from its prefix.
#include "security/include/pwd_format.h"
#include "security/src/pw_internal.h"
#include "security/src/sec_trace.h"

using namespace secutil;
using namespace secutil::pw;

extern "C" int check_format(const char *value, unsigned int length) {
  FnScope<kIdCheck> scope;
  const size_t len = value ? length : 0;
  auto unknown = [&] {
    SEC_ERR(kIdCheck, "CheckFormat:UNKNOWN pwd encoding,assume unencrypted\n");
    return scope.ret(1);
  };
  if (len > 0 && value[0] == '>') {
    if (value[len - 1] != '<')
      return scope.ret(1);
  } else if (len < 5 || value[0] != '{') {
    return scope.ret(1);
  }
  if (len <= 7) {
    if (hasPrefix(value, len, "{MD5}"))
      return scope.ret(3);
    if (len > 5 && hasPrefix(value, len, "{SHA}"))
      return scope.ret(2);
    return unknown();
  }
  if (hasPrefix(value, len, "{iMASK}") || (value[0] == '>' && value[len - 1] == '<'))
    return scope.ret(0);
  if (hasPrefix(value, len, "{crypt}"))
    return scope.ret(4);
  if (hasPrefix(value, len, "{MD5}"))
    return scope.ret(3);
  if (hasPrefix(value, len, "{SHA}"))
    return scope.ret(2);
  if (len > 8) {
    if (hasPrefix(value, len, "{AES128}"))
      return scope.ret(7);
    if (hasPrefix(value, len, "{AES192}"))
      return scope.ret(6);
    if (hasPrefix(value, len, "{AES256}"))
      return scope.ret(5);
  }
  return unknown();
}
