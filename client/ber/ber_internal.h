// ber_internal.h - what the parts of the BER codecs share inside the
// library: string translation for an element, the growth rule of receive
// buffers, and the debug helpers of the BER category.
#ifndef WEV_CLIENT_BER_INTERNAL_H
#define WEV_CLIENT_BER_INTERNAL_H

#include "client/include/ber.h"
#include "client/common/debug.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Secure read and write of the SSL kit: (socket handle, buffer, length,
// out count) -> kit code (0 done, 406 I/O error, 502 would block), and the
// kit's text for a code. Set by the SSL layer of this library when it loads
// the kit, before any secure socket exists.
typedef int (*ber_secure_io_fn)(void *handle, char *buffer, int length, int *count);
typedef const char *(*ber_secure_error_fn)(int code);
extern "C" {
extern ber_secure_io_fn pVktSecureSocRead;
extern ber_secure_io_fn pVktSecureSocWrite;
extern ber_secure_error_fn pBerSecureErrorText;
}

namespace dirclient::ber {

// One write to a connection's descriptor without SIGPIPE (see sockbuf.cpp).
ssize_t sockWrite(int fd, const char *p, size_t n);

using dirclient::kLevelBer;
using dirclient::kLevelConn;
using dirclient::kLevelError;
using dirclient::kLevelTrace;

// The fast element: header, inline buffer, then the sequence-offset stack.
struct FastStack {
  uint32_t count;
  uint32_t offset[FBER_MAX_SEQUENCES];
};

struct FastBlock {
  BerElement header;
  char inlineBuf[FBER_INLINE_SIZE];
  FastStack stack;
};

inline bool isFast(const BerElement *ber) { return ber && (ber->options & LBER_FAST_ELEMENT); }
inline char *inlineArea(BerElement *ber) { return reinterpret_cast<FastBlock *>(ber)->inlineBuf; }
inline bool passthrough(const BerElement *ber) { return ber->passthrough && *ber->passthrough; }

// The UTF-8 rule applies when the element carries a protocol version of 3
// or more; otherwise strings are copied unchanged (the ASCII rule).
inline bool utf8Rule(const BerElement *ber) { return ber->version && *ber->version >= 3; }

// Converts contents for writing: on success *out is a new buffer the
// caller frees (or null when the bytes are to be written as they are).
int translateOut(const BerElement *ber, const char *in, ber_len_t len, char **out, ber_len_t *outLen);
// Converts received contents in place of a new zero-terminated copy: on
// success *text (malloc'ed, zero-terminated) and *len are replaced.
int translateIn(const BerElement *ber, char **text, ber_len_t *len);

// Capacity of a receive buffer holding `filled` bytes of a `length`-byte
// element (plus one terminating zero): the buffer grows geometrically from
// 64 KiB as bytes arrive, so a peer that announces a huge length without
// sending it cannot make the reader allocate it.
constexpr size_t kRxInitial = 64 * 1024;
size_t rxCapacity(size_t filled, size_t length);
// Makes room for more received bytes: grows ber->buf when `filled` reached
// the current capacity. Keeps ptr, end and rwptr in step. 0 or -1.
int rxGrow(BerElement *ber, size_t filled, size_t length);

inline bool berDebug() { return debugOn(kLevelBer); }

// Overwrites password values in encoded bytes with 'x' (in place).
void maskPasswords(char *bytes, size_t len);
// The first debug lines of a format-driven decode: the position, or a dump
// of the element when the walk starts at its beginning.
void scanDebug(const BerElement *ber, const char *who, const char *fmt, bool fastDump);
// Masked dump of encoded bytes (password values replaced by 'x').
void maskedDump(const char *data, long len);

// Decoders shared by both codecs, over either codec's tag reader.
using SkipTagFn = ber_tag_t (*)(BerElement *, ber_len_t *);
ber_tag_t getContentsWith(BerElement *ber, SkipTagFn skip, char **out, ber_len_t *outLen);
ber_tag_t getStringaWith(BerElement *ber, SkipTagFn skip, char **text, bool translate);
ber_tag_t getStringalWith(BerElement *ber, SkipTagFn skip, struct berval **bv, bool translate);
ber_tag_t getStringbWith(BerElement *ber, SkipTagFn skip, char *buf, ber_len_t *size, bool translate);
ber_tag_t getIntWith(BerElement *ber, SkipTagFn skip, long *num);
ber_tag_t getBitstringaWith(BerElement *ber, SkipTagFn skip, char **bytes, ber_len_t *bits);
ber_tag_t getNullWith(BerElement *ber, SkipTagFn skip);
// The tag and length of the next element without moving.
ber_tag_t peekTagWith(BerElement *ber, SkipTagFn skip, ber_len_t *len);
// Skips the next element (its length clamped to the data left); 0 or -1.
int skipElementWith(BerElement *ber, SkipTagFn skip);

// Shared loops of the non-blocking socket steps.
int socketReadNb(Sockbuf *sb, char *buf, long len, int *wouldBlock, const char *who);
int readDirectNb(Sockbuf *sb, char *buf, long len, long *remaining, const char *who);
int readAheadNb(Sockbuf *sb, char *buf, long len, long *remaining, const char *who);
int flushNb(Sockbuf *sb, BerElement *ber, const char *who);

} // namespace dirclient::ber

#endif

namespace dirclient::ber {

// Format walks of each codec: the last letter's result or -1 (encoding; the
// fast one 0 or -1 and len set to the bytes written), the last tag or
// LBER_DEFAULT (decoding).
int generalEncode(BerElement *ber, bool untranslated, const char *fmt, va_list ap);
int fastEncode(BerElement *ber, bool untranslated, const char *fmt, va_list ap);
ber_tag_t generalDecode(BerElement *ber, bool translate, const char *fmt, va_list ap);
ber_tag_t fastDecode(BerElement *ber, bool translate, const char *fmt, va_list ap);

} // namespace dirclient::ber
