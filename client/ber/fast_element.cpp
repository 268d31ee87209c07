// fast_element.cpp - life and buffer of a fast BER element.
//
// A fast element is one block: the BerElement header, an inline buffer of
// 6144 bytes and the sequence-offset stack. Messages that fit the inline
// buffer need no further allocation; a larger one moves to a separate
// buffer at least twice the used size. The inline area is never freed on
// its own, and the stack holds offsets, so it stays valid when the buffer
// moves.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

extern "C" {

BerElement *fber_alloc(void) {
  auto *blk = static_cast<FastBlock *>(std::malloc(sizeof(FastBlock)));
  if (!blk)
    return nullptr;
  BerElement *ber = &blk->header;
  ber_init(ber, LBER_FAST_ELEMENT);
  ber->buf = ber->ptr = blk->inlineBuf;
  ber->end = blk->inlineBuf + FBER_INLINE_SIZE;
  blk->stack.count = 0;
  ber->sos = &blk->stack;
  return ber;
}

void fber_free(BerElement *ber) {
  if (!ber)
    return;
  if (!isFast(ber)) {
    std::free(ber->buf);
    std::free(ber);
    return;
  }
  if (ber->buf != inlineArea(ber))
    std::free(ber->buf);
  std::free(ber->version);
  std::free(ber->passthrough);
  std::free(reinterpret_cast<FastBlock *>(ber));
}

int fber_extend(BerElement *ber, ber_len_t need) {
  size_t used = static_cast<size_t>(ber->ptr - ber->buf);
  size_t add = used > need ? used : need;
  if (used + add > 0xFFFFFFFFu)
    return -1;
  char *nb;
  if (ber->buf != inlineArea(ber)) {
    nb = static_cast<char *>(std::realloc(ber->buf, used + add));
    if (!nb)
      return -1;
  } else {
    nb = static_cast<char *>(std::malloc(used + add));
    if (!nb)
      return -1;
    if (used)
      std::memcpy(nb, ber->buf, used);
  }
  ber->buf = nb;
  ber->ptr = nb + used;
  ber->end = nb + used + add;
  return 0;
}

int fber_write(BerElement *ber, const char *bytes, ber_len_t len) {
  if (ber->ptr + len >= ber->end && fber_extend(ber, len + 1) != 0)
    return -1;
  if (len)
    std::memcpy(ber->ptr, bytes, len);
  ber->ptr += len;
  return static_cast<int>(len);
}

void fber_reset(BerElement *ber, int was_writing) { ber_reset(ber, was_writing); }

BerElement *fber_init2(const struct berval *bv) {
  if (!bv)
    return nullptr;
  BerElement *ber = fber_alloc();
  if (!ber)
    return nullptr;
  if (bv->bv_len >= FBER_INLINE_SIZE) {
    char *nb = static_cast<char *>(std::malloc(bv->bv_len + 1u));
    if (!nb) {
      fber_free(ber);
      return nullptr;
    }
    ber->buf = nb;
  }
  if (bv->bv_len)
    std::memcpy(ber->buf, bv->bv_val, bv->bv_len);
  ber->buf[bv->bv_len] = '\0';
  ber->ptr = ber->buf;
  ber->end = ber->buf + bv->bv_len;
  return ber;
}

int fber_flatten(const BerElement *ber, struct berval **out) { return ber_flatten(ber, out); }

} // extern "C"
