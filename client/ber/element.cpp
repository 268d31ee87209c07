// element.cpp - life of a BER element and of counted byte strings.
//
// An element starts zero-filled with the default tag and no buffer; the
// first write allocates one. Every berval this file makes carries one zero
// byte behind its counted bytes.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

extern "C" {

// Manages the memory of the elements that the encoder and decoders work on, and of the bervals
// that carry bytes in and out. In an element, buf and end bound the bytes and ptr is the current
// position. ber_init2 loads bytes ready for reading; an element from ber_alloc_t is filled by the
// encoder, then copied out by ber_flatten or turned round for reading by ber_reset.
int ber_init(BerElement *ber, int options) {
  std::memset(ber, 0, sizeof *ber);
  ber->tag = LBER_DEFAULT;
  ber->options = static_cast<unsigned char>(options);
  return ber->options;
}

BerElement *ber_alloc_t(int options) {
  auto *ber = static_cast<BerElement *>(std::malloc(sizeof(BerElement)));
  if (ber)
    ber_init(ber, options & ~LBER_FAST_ELEMENT);
  return ber;
}

BerElement *ber_alloc(void) { return ber_alloc_t(0); }

BerElement *der_alloc(void) { return ber_alloc_t(LBER_USE_DER); }

BerElement *ber_init2(const struct berval *bv) {
  if (!bv)
    return nullptr;
  BerElement *ber = ber_alloc_t(0);
  if (!ber)
    return nullptr;
  ber->buf = static_cast<char *>(std::malloc(bv->bv_len + 1u));
  if (!ber->buf) {
    std::free(ber);
    return nullptr;
  }
  if (bv->bv_len)
    std::memcpy(ber->buf, bv->bv_val, bv->bv_len);
  ber->buf[bv->bv_len] = '\0';
  ber->ptr = ber->buf;
  // end leaves out the extra zero byte, so readers see exactly bv_len bytes.
  ber->end = ber->buf + bv->bv_len;
  return ber;
}

// Copies the struct alone: buf, ptr and end still point into the original's buffer, so only one of
// the two may free it.
BerElement *ber_dup(const BerElement *ber) {
  if (!ber)
    return nullptr;
  auto *copy = static_cast<BerElement *>(std::malloc(sizeof(BerElement)));
  if (copy)
    *copy = *ber;
  return copy;
}

// After writing 20 bytes ptr is buf+20; the reset makes that the end and puts ptr back at buf, so
// exactly those 20 bytes can be read.
void ber_reset(BerElement *ber, int was_writing) {
  if (was_writing) {
    ber->end = ber->ptr;
    ber->ptr = ber->buf;
  } else {
    ber->ptr = ber->end;
  }
  ber->rwptr = nullptr;
}

int ber_flatten(const BerElement *ber, struct berval **out) {
  *out = nullptr;
  auto *bv = static_cast<struct berval *>(std::malloc(sizeof(struct berval)));
  if (!bv)
    return -1;
  if (!ber) {
    bv->bv_len = 0;
    bv->bv_val = nullptr;
    *out = bv;
    return 0;
  }
  // Takes buf..ptr, so call it before ber_reset moves ptr back. Contents of a sequence still open
  // are left out, as ptr moves only when the outermost one closes.
  size_t len = ber->buf ? static_cast<size_t>(ber->ptr - ber->buf) : 0;
  bv->bv_val = static_cast<char *>(std::malloc(len + 1));
  if (!bv->bv_val) {
    std::free(bv);
    return -1;
  }
  if (len)
    std::memcpy(bv->bv_val, ber->buf, len);
  bv->bv_val[len] = '\0';
  bv->bv_len = static_cast<ber_len_t>(len);
  *out = bv;
  return 0;
}

void ber_free(BerElement *ber, int freebuf) {
  if (!ber)
    return;
  if (isFast(ber)) { // its buffer may be the inline area
    fber_free(ber);
    return;
  }
  if (freebuf)
    std::free(ber->buf);
  std::free(ber);
}

struct berval *ber_alloc_berval(void) {
  return static_cast<struct berval *>(std::malloc(sizeof(struct berval)));
}

struct berval *ber_bvdup(const struct berval *bv) {
  if (!bv)
    return nullptr;
  auto *copy = ber_alloc_berval();
  if (!copy)
    return nullptr;
  copy->bv_val = static_cast<char *>(std::calloc(bv->bv_len + 1u, 1));
  if (!copy->bv_val) {
    std::free(copy);
    return nullptr;
  }
  if (bv->bv_len)
    std::memcpy(copy->bv_val, bv->bv_val, bv->bv_len);
  copy->bv_len = bv->bv_len;
  return copy;
}

void ber_bvfree(struct berval *bv) {
  if (!bv)
    return;
  std::free(bv->bv_val);
  std::free(bv);
}

// The array must end with a null pointer, which stops the loop.
void ber_bvecfree(struct berval **bv) {
  if (!bv)
    return;
  for (struct berval **p = bv; *p; ++p)
    ber_bvfree(*p);
  std::free(bv);
}

} // extern "C"
