// util.cpp - small helpers the session code shares: the library's lock
// calls with their failure texts, deadlines for waits, the handle test and
// private readers over received messages.
#include "client/session/session_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dirclient {

// The pthread code reaches only the debug line; callers get LDAP_LOCK_ERROR for any failure and
// must then not unlock, as the mutex was not taken.
int lockMutex(pthread_mutex_t *m, const char *file, int line) {
  int rc = pthread_mutex_lock(m);
  if (rc != 0) {
    CL_DEBUG(kLevelError, "Error in pthread_mutex_lock at File %s, Line %d, errno %d\n", file, line,
             rc);
    return LDAP_LOCK_ERROR;
  }
  return 0;
}

void unlockMutex(pthread_mutex_t *m, const char *file, int line) {
  int rc = pthread_mutex_unlock(m);
  if (rc != 0)
    CL_DEBUG(kLevelError, "Error in pthread_mutex_unlock at File %s, Line %d, errno %d\n", file,
             line, rc);
}

// Negative fields count as zero, and tv_usec may exceed a second: {1, 2500000} lands 3 s and
// 500000000 ns after now.
void deadlineAfter(const struct timeval *tv, struct timespec *deadline) {
  clock_gettime(CLOCK_MONOTONIC, deadline);
  long sec = tv->tv_sec < 0 ? 0 : tv->tv_sec;
  long usec = tv->tv_usec < 0 ? 0 : tv->tv_usec;
  deadline->tv_sec += sec + usec / 1000000;
  deadline->tv_nsec += (usec % 1000000) * 1000;
  // Both addends are below one second, so a single carry is enough: 700000000 + 500000000 becomes
  // 1 s and 200000000 ns.
  if (deadline->tv_nsec >= 1000000000L) {
    deadline->tv_sec += 1;
    deadline->tv_nsec -= 1000000000L;
  }
}

// Deadlines must come from CLOCK_MONOTONIC, as deadlineAfter makes them. A null deadline gives -1,
// a passed one 0.
int msUntil(const struct timespec *deadline) {
  if (!deadline)
    return -1;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000000000LL +
                 (deadline->tv_nsec - now.tv_nsec);
  if (ns <= 0)
    return 0;
  // 1 ns left gives 1 ms, and 1000001 ns gives 2.
  long long ms = (ns + 999999) / 1000000; // round up: never wake before the deadline
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool validHandle(const LDAP *ld) {
  return ld && std::memcmp(ld->ld_eyecatcher, "LDAP HDL", 8) == 0;
}

// Null means either no source word or a failed malloc, so privateCopy tests the source pointer
// first to tell them apart.
static int *copyWord(const int *w) {
  if (!w)
    return nullptr;
  int *c = static_cast<int *>(std::malloc(sizeof(int)));
  if (c)
    *c = *w;
  return c;
}

// The new element spans ptr to end of the message's element and gets its own passthrough and
// version words. The caller owns it.
BerElement *privateCopy(const LDAPMessage *msg) {
  if (!msg || !msg->lm_ber)
    return nullptr;
  const BerElement *src = msg->lm_ber;
  struct berval bv;
  bv.bv_val = src->ptr;
  bv.bv_len = static_cast<ber_len_t>(src->end - src->ptr);
  BerElement *ber = fber_init2(&bv);
  if (!ber)
    return nullptr;
  if (src->passthrough && !(ber->passthrough = copyWord(src->passthrough))) {
    fber_free(ber);
    return nullptr;
  }
  if (src->version && !(ber->version = copyWord(src->version))) {
    fber_free(ber);
    return nullptr;
  }
  return ber;
}

} // namespace dirclient
