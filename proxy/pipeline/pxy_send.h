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
//
// The call holds a use of the handle (a reconnection meanwhile unbinds it
// only after the call), and the request is registered with the generation
// of the session it went out on: a request may be sent from any thread,
// not only the sender thread, which is the one that unbinds.
template <typename Scope, typename Call>
int sendOnConnected(Scope& pxyScope, LDAPOperation& op, const char* sentLine, const char* skippedLine, Call call) {
  int msgId = -1;
  ProxyLDWrapper* handle = op.getHandle();
  unsigned generation = 0;
  LDAP* ld = handle ? handle->useConnected(&generation) : nullptr;
  int rc = 1;
  bool sent = false;
  if (ld) {
    rc = call(ld, &msgId);
    sent = true;
    PXY_DEBUG(0xC8040000, sentLine, static_cast<void*>(&op), msgId, static_cast<void*>(ld));
  } else {
    PXY_DEBUG(0xC8040000, skippedLine, static_cast<void*>(&op));
  }
  if (msgId == -1)
    op.requestFailed(sent, rc);
  else
    op.connOk(msgId, generation);
  // Given back after the registration: until then the result thread cannot
  // have failed the request as sent on a replaced session.
  if (ld) handle->releaseLD(ld);
  return rc;
}

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PIPELINE_PXY_SEND_H
