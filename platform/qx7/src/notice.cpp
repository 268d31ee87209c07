/*
 * notice.cpp - server notices to the debug output (see notice.h).
 */
#include "platform/qx7/src/notice.h"

#include "support/include/debuglog.h"

namespace qx7 {

namespace {
// The debug level of the database category (mask bit LDAP_DEBUG_RDBM).
constexpr unsigned int kDatabaseLevel = 0xC80F0000u;

void toDebug(void*, const char* message) { PrintDebug(kDatabaseLevel, "qx7: %s", message); }
}  // namespace

void routeNotices(PGconn* pg) {
  if (pg) PQsetNoticeProcessor(pg, toDebug, nullptr);
}

}  // namespace qx7
