// timestamp.cpp - see timestamp.h.
#include "schema/src/timestamp.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace schematime {

// Builds the local time stamp from one clock reading, so that date, milliseconds and UTC offset
// belong to the same instant.
std::string longTimeStamp() {
  struct timespec now;
  struct tm local;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
    return std::string();
  char date[64];
  if (strftime(date, sizeof date, "%Y-%m-%d-%H:%M:%S.", &local) == 0)
    return std::string();
  long offset = local.tm_gmtoff;
  // The sign is taken before labs drops it. An offset of -12600 seconds then gives 3 hours and 30
  // minutes, written -03:30.
  const char *sign = offset < 0 ? "-" : "+";
  offset = std::labs(offset);
  char rest[64];
  std::snprintf(rest, sizeof rest, "%03d%s%02i:%02i%s", static_cast<int>(now.tv_nsec / 1000000),
                sign, static_cast<int>(offset / 3600), static_cast<int>(offset % 3600 / 60),
                local.tm_isdst > 0 ? "DST" : "");
  return std::string(date) + rest;
}

} // namespace schematime
