/*
 * status.h - filling the status record of the administrative calls.
 */
#ifndef QX7ADMIN_STATUS_H
#define QX7ADMIN_STATUS_H

#include <string>

#include "platform/qx7/admin/include/qx7adm.h"

namespace qx7adm {

// Our own codes (the callers only see "negative").
constexpr int kNoInstance = -9001;
constexpr int kBadName = -9002;
constexpr int kUnknownInstance = -9003;
constexpr int kUnknownNode = -9004;
constexpr int kUnknownAlias = -9005;
constexpr int kAliasExists = -9006;
constexpr int kDatabaseExists = -9007;
constexpr int kUnknownObject = -9008;
constexpr int kPathMissing = -9009;
constexpr int kNotAuthorised = -9010;
constexpr int kNotOverTcp = -9011;
constexpr int kNeedsLocal = -9012;
constexpr int kCommFailure = -9013;
constexpr int kStartFailed = -9014;
constexpr int kStopFailed = -9015;
constexpr int kImageBad = -9016;
constexpr int kPgError = -9017;
constexpr int kBadArgument = -9018;
// Codes the callers branch on.
constexpr int kExists = -601;
constexpr int kNodeExists = -1018;
constexpr int kActive = -1026;
constexpr int kStopped = -1032;
constexpr int kInUse = -1035;
constexpr int kTooMany = -1224;
constexpr int kNoRights = -1326;
constexpr int kBadPassword = -1403;
constexpr int kNotAttached = -1427;
constexpr int kBadPasswordTcp = -30082;

void clearCa(sqlca* ca);
// Records code, SQLSTATE (class "QX" when null) and the message tokens
// (cut to 70 bytes) and returns code.
int setCa(sqlca* ca, int code, const char* state, const std::string& tokens);

}  // namespace qx7adm

#endif
