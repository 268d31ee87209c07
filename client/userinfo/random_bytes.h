// random_bytes.h - random bytes from the kernel's random source, for salts,
// filler, query identifiers and temporary names. Waits until the source is
// seeded; a machine without one ends the process rather than have
// predictable values handed out.
#ifndef WEV_CLIENT_USERINFO_RANDOM_BYTES_H
#define WEV_CLIENT_USERINFO_RANDOM_BYTES_H

#include <cstddef>

namespace dirclient {

void randomBytes(void *out, size_t n);

} // namespace dirclient

#endif
