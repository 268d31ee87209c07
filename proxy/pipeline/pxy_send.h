// pxy_send.h - the common form of a request's execute(): one asynchronous
// client-library call on the session when it is connected, then connOk
// with the message id, or requestFailed (1 when nothing could be sent).
#ifndef WEV_PROXY_PIPELINE_PXY_SEND_H
#define WEV_PROXY_PIPELINE_PXY_SEND_H

#include "proxy/pipeline/include/pxy_connection.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

// call(ld, &msgId) makes the client call and returns its code. sentLine
// gets the request, the message id and the session; skippedLine the
// request. pxyScope is the caller's trace scope.
template <typename Scope, typename Call>
int sendOnConnected(Scope& pxyScope, LDAPOperation& op, const char* sentLine, const char* skippedLine, Call call) {
  int msgId = -1;
  ProxyLDWrapper* handle = op.getHandle();
  LDAP* ld = handle ? handle->getLDAndCheckForConnected() : nullptr;
  int rc = 1;
  bool sent = false;
  if (ld) {
    rc = call(ld, &msgId);
    sent = true;
    PXY_DEBUG(0xC8040000, sentLine, static_cast<void*>(&op), msgId, static_cast<void*>(ld));
  } else {
    PXY_DEBUG(0xC8040000, skippedLine, static_cast<void*>(&op));
  }
  // The connection is gone: later requests go to the pool's others. The
  // server may have closed it for being idle: a request of a group waits
  // for the session's rebuild, which tells whether the server is down.
  if (msgId == -1 && sent && rc == LDAP_SERVER_DOWN) {
    handle->sendFailed(ld);
    IResultThread* thread = op.getThread();
    if (op.hasConnectionDownCallback() && op.getRetries() < kMaxRetries && thread &&
        thread->parkFailedSend(op, ld))
      return rc;
  }
  if (msgId == -1)
    op.requestFailed(sent, rc);
  else
    op.connOk(msgId);
  return rc;
}

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PIPELINE_PXY_SEND_H
