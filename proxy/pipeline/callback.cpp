// callback.cpp - the default events of a request callback: each writes its
// "not handled" debug line and does nothing else.
#include "proxy/pipeline/include/pxy_request.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

int LDAPCallback::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x610D0300, this);
  PXY_DEBUG(0xC8040000, "%p LDAPCallback::handleResult( %x, %p ) not handled\n", static_cast<void*>(this), type,
            static_cast<void*>(&op));
  return 0;
}

int LDAPCallback::handleExtResponse(XopRequest& op) {
  PXY_SCOPE(0x610D0400, this);
  PXY_DEBUG(0xC8040000, "%p LDAPCallback::handleExtResponse( %p ) not handled\n", static_cast<void*>(this),
            static_cast<void*>(&op));
  return 0;
}

int LDAPCallback::handleEntry(entry& e) {
  PXY_SCOPE(0x610D0500, this);
  PXY_DEBUG(0xC8040000, "%p LDAPCallback::handleEntry( %p ) not handled\n", static_cast<void*>(this),
            static_cast<void*>(&e));
  return 0;
}

void LDAPCallback::handleReferral(List<Referral*>& refs) {
  PXY_SCOPE(0x610D0600, this);
  PXY_DEBUG(0xC8040000, "%p LDAPCallback::handleReferral( %p ) not handled\n", static_cast<void*>(this),
            static_cast<void*>(&refs));
}

bool LDAPCallback::isProxyOp() { return false; }

}  // namespace ProxyBackend
