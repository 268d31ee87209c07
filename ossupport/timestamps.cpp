// timestamps.cpp - time stamps of the current local time.
//
// The offset printed is that of local standard time, positive east of
// Greenwich; "DST" after it tells that summer time is in effect, so a log
// line from July in Berlin ends "+01:00DST". The process's time zone
// setting is read again at each call.
#include "ossupport/include/ostime.h"
#include "ossupport/os_trace.h"

#include <sys/time.h>

#include <cstdlib>
#include <ctime>

using wevos::kDebugLevel;

extern "C" char *getCurrentTimeStamp(bool longForm) {
  OS_TRACE(0x3E020100);
  constexpr size_t kBlock = 1024;
  char *block = static_cast<char *>(calloc(1, kBlock));
  if (block == nullptr) {
    OS_DEBUG(kDebugLevel, "timeutils:getCurrentTimeStamp ran out of memory 0.\n");
    return nullptr;
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  const time_t t = now.tv_sec;
  const int ms = static_cast<int>(now.tv_usec / 1000);

  tzset();
  struct tm local{}, utc{};
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  // The UTC fields read as local standard time (utc has tm_isdst 0).
  long offset = static_cast<long>(difftime(t, mktime(&utc)));
  long a = offset < 0 ? -offset : offset;

  if (!longForm) {
    strftime(block, 25, "%Yy%my%dy%Hy%My%S", &local);
    return block;
  }
  size_t n = strftime(block, 25, "%Y-%m-%d-%H:%M:%S.", &local);
  int rc = wev_snprintf(block + n, kBlock - n, "%03d%s%02i:%02i%s", ms, offset < 0 ? "-" : "+",
                        static_cast<int>(a / 3600), static_cast<int>((a % 3600) / 60),
                        local.tm_isdst > 0 ? "DST" : "");
  if (rc == -1) {
    OS_DEBUG(kDebugLevel, "timeutils:getCurrentTimeStamp wev_snprintf failed.\n");
    free(block);
    return nullptr;
  }
  return block;
}
