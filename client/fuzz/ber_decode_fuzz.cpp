// Fuzz target: the general BER decoder over arbitrary bytes (first byte
// chooses the message form, the rest is the element).
#include "client/fuzz/fuzz_decode.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  berval bv{static_cast<ber_len_t>(size - 1),
            const_cast<char *>(reinterpret_cast<const char *>(data + 1))};
  BerElement *ber = ber_init2(&bv);
  fuzzdecode::scanMessage(ber, ber_scanf, data[0]);
  ber_free(ber, 1);
  ber = ber_init2(&bv);
  fuzzdecode::descend(ber, fuzzdecode::kGeneral, 0);
  ber_free(ber, 1);
  return 0;
}
