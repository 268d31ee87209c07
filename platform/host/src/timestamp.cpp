// Time values: generalized and UTC time texts to a UTC timestamp record.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/host/src/srvutil_internal.h"

namespace {

// Reads n digits at s[i]; false when they are not all there.
bool digits(const char* s, size_t len, size_t& i, int n, int& out) {
  // The index moves past the digits read even on failure; callers then give up on the whole text.
  out = 0;
  for (int k = 0; k < n; ++k, ++i) {
    if (i >= len || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool isDigit(const char* s, size_t len, size_t i) { return i < len && s[i] >= '0' && s[i] <= '9'; }

// m must be 1 to 12, which the caller checks first. 2000 is a leap year, 1900 is not.
int daysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : d[m - 1];
}

}  // namespace

// Parses from left to right with one index, checks the ranges, then converts to UTC. *rc stays at
// invalid syntax until the end, so early exits need not set it. The caller frees the record.
extern "C" TIMESTAMP_STRUCT* str2timestamp(const char* text, int flags, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = SRV_LDAP_INVALID_SYNTAX;
  if (!text) return nullptr;
  size_t len = strnlen(text, 64);
  if (len >= 64) return nullptr;
  size_t i = 0;
  int year, mon, day, hour, min = 0, sec = 0;
  bool utc = (flags & 0x100) != 0;
  if (utc) {
    if (!digits(text, len, i, 2, year)) return nullptr;
    // Two-digit years span 1950 to 2049: 49 gives 2049, 50 gives 1950.
    year += year < 50 ? 2000 : 1900;
  } else if (!digits(text, len, i, 4, year)) {
    return nullptr;
  }
  if (!digits(text, len, i, 2, mon) || !digits(text, len, i, 2, day) ||
      !digits(text, len, i, 2, hour))
    return nullptr;
  bool haveMin = false;
  if (isDigit(text, len, i)) {
    if (!digits(text, len, i, 2, min)) return nullptr;
    haveMin = true;
    if (isDigit(text, len, i) && !digits(text, len, i, 2, sec)) return nullptr;
  } else if (utc) {
    return nullptr;  // UTC time needs the minutes
  }
  (void)haveMin;
  unsigned fraction = 0;
  if (!utc && i < len && (text[i] == '.' || text[i] == ',')) {
    ++i;
    if (!isDigit(text, len, i)) return nullptr;
    // The fraction counts billionths: ".25" gives 200000000 + 50000000 = 250000000. After nine
    // digits scale is 0, so further digits are accepted but add nothing.
    unsigned scale = 100000000;
    while (isDigit(text, len, i)) {
      fraction += static_cast<unsigned>(text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  int offset = 0;  // minutes east of UTC
  if (i < len && text[i] == 'Z') {
    ++i;
  } else if (i < len && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i] == '-' ? -1 : 1;
    ++i;
    int oh, om = 0;
    if (!digits(text, len, i, 2, oh)) return nullptr;
    if (isDigit(text, len, i) && !digits(text, len, i, 2, om)) return nullptr;
    if (oh > 23 || om > 59) return nullptr;
    // "-0530" gives -330.
    offset = sign * (oh * 60 + om);
  } else {
    return nullptr;  // a time zone is required
  }
  if (i != len) return nullptr;
  // The month is tested before daysInMonth uses it as an index. Second 60 admits a leap second,
  // which timegm carries into the next minute.
  if (mon < 1 || mon > 12 || day < 1 || day > daysInMonth(year, mon) || hour > 23 || min > 59 ||
      sec > 60)
    return nullptr;
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // Local time minus its offset is UTC, and the date may change: 00:30 on 1 January at +0100
  // becomes 23:30 on 31 December.
  time_t t = timegm(&tm) - static_cast<time_t>(offset) * 60;
  struct tm out;
  gmtime_r(&t, &out);
  auto* ts = static_cast<TIMESTAMP_STRUCT*>(calloc(1, sizeof(TIMESTAMP_STRUCT)));
  if (!ts) {
    *rc = SRV_LDAP_NO_MEMORY;
    return nullptr;
  }
  ts->year = static_cast<short>(out.tm_year + 1900);
  ts->month = static_cast<unsigned short>(out.tm_mon + 1);
  ts->day = static_cast<unsigned short>(out.tm_mday);
  ts->hour = static_cast<unsigned short>(out.tm_hour);
  ts->minute = static_cast<unsigned short>(out.tm_min);
  ts->second = static_cast<unsigned short>(out.tm_sec);
  ts->fraction = fraction;
  *rc = 0;
  return ts;
}
