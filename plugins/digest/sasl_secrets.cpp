// sasl_secrets.cpp - stored passwords as keys of the SASL digests, and
// the kit's random bytes.
#include "plugins/digest/sasl_secrets.h"

#include <stdlib.h>
#include <string.h>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_globals.h"
#include "security/include/aes_keydata.h"
#include "security/include/krx_crypto.h"
#include "security/include/pwd_format.h"

// Stored passwords become digest keys here, and a SASL bind is put under the store's password
// policy. A secret handed out is clear text on the heap, so the caller must return it through the
// wiping free. The policy check doesn't look at passwords: it takes the mechanism's verdict on the
// proof and lets the store's own bind function turn it into a result code.
char *sasl_usable_secret(const char *stored, size_t len) {
  if (!stored) return nullptr;
  // The value needs no terminator: five bytes "ab", NUL, "cd" give n = 2.
  size_t n = strnlen(stored, len);
  switch (check_format(stored, static_cast<unsigned>(n))) {
    case PWD_FORMAT_CLEAR: return strndup(stored, n);
    case PWD_FORMAT_IMASK:
    case PWD_FORMAT_AES256:
    case PWD_FORMAT_AES192:
    case PWD_FORMAT_AES128: {
      char *copy = strndup(stored, n);
      char *out = nullptr;
      int ok = copy ? unformat_password(copy, &out, getDirKeyDataGlobal()) : 0;
      free(copy);
      // Only 1 counts as decoded; after any other answer, whatever was left in out is wiped, not
      // returned.
      if (ok == 1) return out;
      sasl_wipe_free(out);
      return nullptr;
    }
    default: return nullptr;
  }
}

void sasl_wipe_free(char *text) {
  if (!text) return;
  // A plain memset just before free could be optimised away.
  explicit_bzero(text, strlen(text));
  free(text);
}

int sasl_random_bytes(unsigned char *out, size_t n) {
  KRX_Context *ctx = nullptr;
  if (initKrxCrypto(&ctx) != 0 || !ctx || !pKRX_RAND_bytes) return -1;
  return pKRX_RAND_bytes(ctx, out, static_cast<int>(n)) == 1 ? 0 : -1;
}

int sasl_bind_policy(slapi_pblock *pb, const char *ndn, int verified) {
  // The answer wherever no policy applies: policy off, no DN, or a back end that isn't "rdbm" or
  // has no bind function.
  const int proofOnly = verified ? 0 : 49;
  if (!pwdIsPolicyOn()) return proofOnly;
  _Backend *be = ndn ? select_backend_opt(ndn) : nullptr;
  if (!be || !be->be_type || strcmp(be->be_type, "rdbm") != 0 || !be->be_bind) return proofOnly;
  // The store's bind on a block of its own: the request's block keeps its
  // back end, target and method for the host.
  void *conn = nullptr, *op = nullptr, *ctrls = nullptr;
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_REQCONTROLS, &ctrls);
  slapi_pblock *bpb = slapi_pblock_new();
  if (!bpb) return 90;
  // The flag is inverted for the store: a verified proof passes 0, a failed one 1.
  int method = SLAPI_BIND_METHOD_SASL, failed = verified ? 0 : 1, manageDsaIt = 0;
  char *target = strdup(ndn);
  // The chain stops at the first failure, so the store's bind runs only on a fully set block;
  // otherwise the result is 90.
  int rc = target && slapi_pblock_set(bpb, SLAPI_BACKEND, be) == 0 && slapi_pblock_set(bpb, SLAPI_CONNECTION, conn) == 0 &&
                   slapi_pblock_set(bpb, SLAPI_OPERATION, op) == 0 &&
                   slapi_pblock_set(bpb, SLAPI_REQCONTROLS, ctrls) == 0 &&
                   slapi_pblock_set(bpb, SLAPI_TARGET_DN, target) == 0 &&
                   slapi_pblock_set(bpb, SLAPI_MANAGEDSAIT, &manageDsaIt) == 0 &&
                   slapi_pblock_set(bpb, SLAPI_BIND_METHOD, &method) == 0 &&
                   slapi_pblock_set(bpb, SLAPI_BIND_SASL_VERIFIED, &failed) == 0
               ? be->be_bind(bpb)
               : 90;
  slapi_pblock_destroy(bpb);
  free(target);
  return rc;
}
