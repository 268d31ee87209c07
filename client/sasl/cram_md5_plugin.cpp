// cram_md5_plugin.cpp - the CRAM-MD5 client plug-in: an empty bind fetches
// the server's challenge, and the answer is the HMAC-MD5 of the challenge
// keyed with the password, in lower-case hex. The bind DN names the user,
// so the answer holds the digest alone. The SHA-1 entry points are kept
// with it for callers that hash in pieces.
#include <string.h>

#include <cstdlib>

#include "client/common/debug.h"
#include "client/include/digest.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_plugin.h"
#include "client/sasl/sasl_pblock.h"
#include "client/sasl/saslcrammd5.h"

using dirclient::kLevelError;
using dirclient::kLevelTrace;

namespace {

struct Creds {
  struct berval *bv = nullptr;
  ~Creds() { ber_bvfree(bv); }
};

int bind(LDAPPluginPBlock *pb) {
  csasl::BindArgs a;
  int rc = csasl::read_bind_args(pb, &a);
  if (rc != 0) return rc;
  Creds chal;
  rc = ldap_plugin_sasl_bind_s(a.ld, a.dn, a.mechanism, nullptr, a.serverControls, a.clientControls,
                               &chal.bv);
  if (rc != LDAP_SASL_BIND_IN_PROGRESS) return rc;
  if (!chal.bv) {
    CL_DEBUG(kLevelError, "CRAM-MD5: no challenge from the server.\n");
    return 82;
  }
  if (!chal.bv->bv_val || chal.bv->bv_len == 0 || !a.password || !a.password->bv_val ||
      a.password->bv_len == 0) {
    CL_DEBUG(kLevelError, "CRAM-MD5: no challenge or no password.\n");
    return LDAP_INVALID_CREDENTIALS;
  }
  // HMAC-MD5 takes int lengths; a larger challenge or key is no CRAM-MD5.
  if (chal.bv->bv_len > 0x7fffffff || a.password->bv_len > 0x7fffffff) return 2;
  unsigned char digest[16];
  hmac_md5(chal.bv->bv_val, static_cast<int>(chal.bv->bv_len), a.password->bv_val,
           static_cast<int>(a.password->bv_len), digest);
  ber_bvfree(chal.bv);
  chal.bv = nullptr;
  char hex[33];
  pt(hex, digest);
  explicit_bzero(digest, sizeof digest);
  struct berval resp = {32, hex};
  Creds done;
  rc = ldap_plugin_sasl_bind_s(a.ld, a.dn, a.mechanism, &resp, a.serverControls, a.clientControls,
                               &done.bv);
  memset(hex, '0', 32);
  CL_DEBUG(kLevelTrace, "CRAM-MD5: result of the response bind. rc = %d\n", rc);
  if (rc != 0) return rc;
  struct berval *kept = done.bv;
  done.bv = nullptr;
  return csasl::keep_server_creds(pb, kept);
}

void putWords(const unsigned int h[5], unsigned char out[20]) {
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h[i]);
  }
}

}  // namespace

extern "C" {

WEV_EXPORT int ldap_plugin_sasl_bind_s_prepare(LDAPPluginPBlock *pb) { return bind(pb); }

// The block gets the plug-in's own function: the exported name may be
// bound to another mechanism's plug-in loaded into the process first.
WEV_EXPORT int ldap_plugin_init(LDAPPluginPBlock *pb) {
  return ldap_plugin_pblock_set(pb, LDAP_PLUGIN_SASL_BIND_S_FN, reinterpret_cast<void *>(&bind));
}

int sha_hash_message(const unsigned char *message, unsigned char digest[20], const unsigned int bit_length[2],
                     sha_context *ctx, int mode) {
  int rc = 0;
  if (mode == SHA_WHOLE_MESSAGE || mode == SHA_FIRST_PART) {
    sha1_init_words(ctx->h);
    ctx->total_bits[0] = bit_length[0];
    ctx->total_bits[1] = bit_length[1];
  } else {
    if (mode != SHA_MIDDLE_PART && mode != SHA_LAST_PART) rc = 1;
    dbl_ulong add = {bit_length[0], bit_length[1]};
    add_dbl_ulong(ctx->total_bits, add);
  }
  const unsigned long long bits = (static_cast<unsigned long long>(bit_length[0]) << 32) | bit_length[1];
  const unsigned long long blocks = bits / 512;
  const unsigned char *p = message;
  for (unsigned long long left = blocks; left > 0;) {
    unsigned int n = left > 0x100000 ? 0x100000u : static_cast<unsigned int>(left);
    sha1_blocks(ctx->h, p, n);
    p += static_cast<size_t>(n) * 64;
    left -= n;
  }
  if (mode == SHA_WHOLE_MESSAGE || mode == SHA_LAST_PART) {
    const unsigned long long total =
        (static_cast<unsigned long long>(ctx->total_bits[0]) << 32) | ctx->total_bits[1];
    sha_digest d;
    sha1_last(ctx->h, p, static_cast<unsigned int>(bits % 512), total, &d);
    memcpy(digest, d.word, 20);
    ctx->progress = SHA_PROGRESS_DONE;
  } else {
    // Pieces before the last are whole blocks; any rest belongs to the last.
    putWords(ctx->h, digest);
    ctx->progress = mode == SHA_FIRST_PART ? SHA_PROGRESS_FIRST : SHA_PROGRESS_MIDDLE;
  }
  return rc;
}

int sha_hash_msg_to_bfr(const unsigned char *message, unsigned char digest[20], const unsigned int bit_length[2]) {
  sha_context ctx;
  memset(&ctx, 0, sizeof ctx);
  return sha_hash_message(message, digest, bit_length, &ctx, SHA_WHOLE_MESSAGE);
}

}  // extern "C"
