// result.cpp - LDAPResult: a request's result code, texts and response
// controls. The texts are copies the result owns, each replaced under its
// own mutex; the controls belong to whoever stored them.
#include <stdlib.h>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_request.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

LDAPResult::LDAPResult() : m_rc(0), m_errorMsg(nullptr, free), m_matchedDn(nullptr, free), m_controls(nullptr) {
  PXY_SCOPE(0x61150100, this);
}

LDAPResult::LDAPResult(int rc, const char* errorMsg, const char* matchedDn, LDAPControl** controls)
    : m_rc(rc), m_errorMsg(nullptr, free), m_matchedDn(nullptr, free), m_controls(nullptr) {
  PXY_SCOPE(0x61150100, this);
  PXY_DATA("rc=%d,err=%s,matched=%s,controls=ox%p", rc, errorMsg ? errorMsg : "", matchedDn ? matchedDn : "",
           static_cast<void*>(controls));
  setErrorMsg(errorMsg);
  setMatchedDn(matchedDn);
  m_controls = controls;
}

LDAPResult::~LDAPResult() { PXY_SCOPE(0x61150200, this); }

void LDAPResult::setErrorMsg(const char* msg) {
  PXY_SCOPE(0x61150600, this);
  PXY_DATA("msg=%s", msg ? msg : "");
  if (msg) m_errorMsg.reset(slapi_ch_strdup(msg));
}

void LDAPResult::setMatchedDn(const char* dn) {
  PXY_SCOPE(0x61150700, this);
  PXY_DATA("dn=%s", dn ? dn : "");
  if (dn) m_matchedDn.reset(slapi_ch_strdup(dn));
}

void LDAPResult::reset() {
  PXY_SCOPE(0x61150300, this);
  m_rc = 0;
  m_errorMsg.reset(nullptr);
  m_matchedDn.reset(nullptr);
  m_controls = nullptr;
}

void LDAPResult::copy(LDAPResult& res) {
  PXY_SCOPE(0x61150400, this);
  PXY_DATA("res=0x%p", static_cast<void*>(&res));
  if (&res == this) return;
  m_rc = res.m_rc;
  // res's texts are read under their mutexes and copied after: a result is
  // filled by one thread before it is handed on, so nobody replaces them
  // meanwhile. A text res lacks leaves this one's.
  setErrorMsg(res.m_errorMsg.get());
  setMatchedDn(res.m_matchedDn.get());
  m_controls = res.m_controls;
}

}  // namespace ProxyBackend
