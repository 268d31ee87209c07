// The host's names for services of other libraries: code-page conversion
// (the client library's converters), MD5 (the client library's digest)
// and catalog messages (the message library).
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "client/include/ldap_xlate.h"
#include "platform/host/include/srv_misc.h"
#include "support/include/catmsg.h"

namespace {

std::atomic<int> g_xlateOn{0};

// Converts in (terminator included) into a new text through *out.
int convert(char* in, char** out, int* len, bool toUtf8) {
  if (!out) return 89;
  *out = nullptr;
  if (!in) return 89;
  if (!g_xlateOn) return 0;  // texts stay as given
  char* text = in;
  unsigned int n = static_cast<unsigned int>(strlen(in) + 1);
  int rc = toUtf8 ? xlate_local_to_utf8(&text, &n, 0) : xlate_utf8_to_local(&text, &n, 0);
  if (rc != 0) return rc;
  *out = text;
  if (len) *len = static_cast<int>(n);
  return 0;
}

void md5Block(lutil_MD5_CTX* c, const unsigned char* block) {
  dbl_ulong bits = {0, 512};
  unsigned char digest[16];
  md5_hash_message(block, digest, bits, &c->ctx, c->started ? MD5_MIDDLE_PART : MD5_FIRST_PART);
  c->started = 1;
}

}  // namespace

extern "C" {

void set_cfg_xlate_on(void) { g_xlateOn = 1; }

int xlate_localcp_to_utf8(char* in, char** out, int* len) { return convert(in, out, len, true); }

void lutil_MD5Init(lutil_MD5_CTX* c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
}

void lutil_MD5Update(lutil_MD5_CTX* c, const unsigned char* data, unsigned int len) {
  if (!c || (!data && len)) return;
  while (len > 0) {
    unsigned int take = static_cast<unsigned int>(sizeof c->buf) - c->used;
    if (take > len) take = len;
    memcpy(c->buf + c->used, data, take);
    c->used += take;
    data += take;
    len -= take;
    // A full block is hashed only once more bytes follow: the last part
    // must go through the final call.
    if (c->used == sizeof c->buf && len > 0) {
      md5Block(c, c->buf);
      c->used = 0;
    }
  }
}

void lutil_MD5Final(unsigned char digest[16], lutil_MD5_CTX* c) {
  if (!c || !digest) return;
  dbl_ulong bits = {0, c->used * 8u};
  md5_hash_message(c->buf, digest, bits, &c->ctx, c->started ? MD5_LAST_PART : MD5_WHOLE_MESSAGE);
  memset(c, 0, sizeof *c);
}

int slapi_printmessage(int catalog, int msgclass, int number, ...) {
  va_list args, again;
  va_start(args, number);
  va_copy(again, args);
  const char* text = nullptr;
  vPrintMessage(&text, catalog, msgclass, number, args);
  vPrintMessageFile(&text, catalog, msgclass, number, again);
  va_end(again);
  va_end(args);
  return 0;
}

}  // extern "C"

int xlate_utf8_to_localcp(char* in, char** out, int* len) { return convert(in, out, len, false); }
