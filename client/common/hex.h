// hex.h - the value of one hex digit, for the escapes of DN and filter
// text (a backslash and two hex digits stand for one byte).
#ifndef WEV_CLIENT_COMMON_HEX_H
#define WEV_CLIENT_COMMON_HEX_H

namespace dirclient {

// 0..15, or -1 when c is no hex digit (either case).
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace dirclient

#endif
