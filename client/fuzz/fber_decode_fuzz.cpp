// Fuzz target: the fast BER decoder over arbitrary bytes, including the
// alias strings and the string vector.
#include "client/fuzz/fuzz_decode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  berval bv{static_cast<ber_len_t>(size - 1),
            const_cast<char *>(reinterpret_cast<const char *>(data + 1))};
  BerElement *ber = fber_init2(&bv);
  fuzzdecode::scanMessage(ber, fber_scanf, data[0]);
  fber_free(ber);
  ber = fber_init2(&bv);
  fuzzdecode::descend(ber, fuzzdecode::kFast, 0);
  fber_free(ber);
  ber = fber_init2(&bv);
  char **vec = nullptr;
  if (fber_get_string_vector(ber, &vec) == 0)
    std::free(vec);
  char *a = nullptr;
  ber_len_t len;
  while (fber_get_string_alias(ber, &a, &len) != LBER_DEFAULT) {
  }
  fber_terminate_string(ber);
  fber_free(ber);
  return 0;
}
