// krx_context.cpp - the kit context and its status record: creation,
// settings, attachment and clean-up, and the per-thread status that
// KRX_GetStatus reports.
//
// One context is shared by every thread of a process; its settings are
// guarded by its mutex. Statuses are kept per thread, so a caller reads the
// outcome of its own last call even while other threads use the kit.
#include "platform/vkt7krxs/krx_internal.h"

#include <cstring>
#include <new>

namespace krx {

namespace {
thread_local KRX_Status tStatus{};
}

bool live(const KRX_Context *ctx) { return ctx && ctx->magic == KRX_Context::kLive; }

void setStatus(int major, int minor, const char *desc) {
  tStatus.majRC = major;
  tStatus.minRC = minor;
  std::strncpy(tStatus.desc, desc ? desc : "", sizeof tStatus.desc - 1);
  tStatus.desc[sizeof tStatus.desc - 1] = '\0';
}

void okStatus() { setStatus(0, KRX_MIN_NONE, "success"); }

const KRX_Status &lastStatus() { return tStatus; }

void report(KRX_Status *out) {
  if (out)
    *out = tStatus;
}

bool badArg(const KRX_Context *ctx, const void *p) {
  if (!live(ctx) || !p) {
    setStatus(1, KRX_MIN_BADPARAM, "invalid context or argument");
    return true;
  }
  return false;
}

int evpResult(int ok, const char *what) {
  if (ok == 1)
    okStatus();
  else
    setStatus(1, KRX_MIN_CRYPTO, what);
  return ok == 1 ? 1 : 0;
}

} // namespace krx

static_assert(sizeof(KRX_Status) == 268, "the status record is 268 bytes");

extern "C" {

KRX_Context *KRX_Init(KRX_Status *status, const char *kitDir) {
  KRX_Context *ctx = new (std::nothrow) KRX_Context;
  if (!ctx) {
    krx::setStatus(1, KRX_MIN_NOMEM, "out of memory creating the kit context");
    krx::report(status);
    return nullptr;
  }
  if (kitDir)
    ctx->kitDir = kitDir;
  krx::okStatus();
  krx::report(status);
  return ctx;
}

int KRX_SetValue(KRX_Context *ctx, KRX_Status *status, int id, const char *value) {
  int rc = 0;
  if (!krx::live(ctx) || !value) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context or value");
    rc = 1;
  } else {
    std::lock_guard<std::mutex> lock(ctx->mu);
    switch (id) {
    case KRX_SET_ENABLE:
      if (std::strcmp(value, "on") != 0 && std::strcmp(value, "off") != 0) {
        krx::setStatus(1, KRX_MIN_BADPARAM, "setting 0 takes \"on\" or \"off\"");
        rc = 1;
      } else {
        ctx->enable = value;
        krx::okStatus();
      }
      break;
    case KRX_SET_KITDIR:
      ctx->kitDir = value;
      krx::okStatus();
      break;
    default:
      krx::setStatus(1, KRX_MIN_NOTFOUND, "unknown setting");
      rc = 1;
    }
  }
  krx::report(status);
  return rc;
}

int KRX_GetValue(KRX_Context *ctx, KRX_Status *status, int id, char *buf, size_t size) {
  int rc = 0;
  if (!krx::live(ctx) || !buf || size == 0) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context or buffer");
    rc = 1;
  } else {
    std::lock_guard<std::mutex> lock(ctx->mu);
    const std::string *v = id == KRX_SET_ENABLE ? &ctx->enable
                           : id == KRX_SET_KITDIR ? &ctx->kitDir
                                                  : nullptr;
    if (!v) {
      krx::setStatus(1, KRX_MIN_NOTFOUND, "unknown setting");
      rc = 1;
    } else if (v->size() >= size) {
      krx::setStatus(1, KRX_MIN_BADPARAM, "buffer too small for the setting");
      rc = 1;
    } else {
      std::memcpy(buf, v->c_str(), v->size() + 1);
      krx::okStatus();
    }
  }
  krx::report(status);
  return rc;
}

int KRX_Attach(KRX_Context *ctx, KRX_Status *status) {
  int rc = 0;
  if (!krx::live(ctx)) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context");
    rc = 1;
  } else {
    std::lock_guard<std::mutex> lock(ctx->mu);
    ctx->attached = true;
    krx::okStatus();
  }
  krx::report(status);
  return rc;
}

int KRX_Cleanup(KRX_Context *ctx, KRX_Status *status) {
  if (!krx::live(ctx)) {
    krx::setStatus(1, KRX_MIN_BADPARAM, "invalid context");
    krx::report(status);
    return 1;
  }
  ctx->magic = 0;
  delete ctx;
  krx::okStatus();
  krx::report(status);
  return 0;
}

int KRX_GetStatus(KRX_Context *, KRX_Status *status) {
  if (!status)
    return 1;
  *status = krx::lastStatus();
  return 0;
}

} // extern "C"
