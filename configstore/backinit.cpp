// Registration: the back end's entry points in the host's block, in the
// host's order, and the one control it understands.
#include "configstore/confstore_internal.h"
#include "platform/host/include/plugapi.h"

namespace {

template <typename F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

struct Slot {
  int slot;
  void* value;
};

}  // namespace

extern "C" int config_backend_init(slapi_pblock* pb) {
  constexpr unsigned long kId = 0x01010100;
  confstore::Scope<kId> scope;
  confstore::tracePb(kId, pb);
  // Compare and modify DN are not served.
  const Slot slots[] = {
      {200, fn(config_back_bind)},   {201, fn(config_back_unbind)},
      {202, fn(config_back_search)}, {203, nullptr},
      {204, fn(config_back_modify)}, {205, nullptr},
      {206, fn(config_back_add)},                {207, fn(config_back_delete)},
      {-19, fn(config_back_init)},   {209, nullptr},
      {210, fn(config_back_close)},  {208, nullptr},
      {-15, nullptr},                {-16, nullptr},
  };
  int rc = 0;
  for (const Slot& s : slots) {
    rc = slapi_pblock_set(pb, s.slot, s.value);
    if (rc != 0) {
      CFS_DEBUG(kId, confstore::kLevelError, "config backend initialization error. Function number=%d\n",
                s.slot);
      break;
    }
  }
  // ManageDsaIT, for every operation, whether or not the slots were set.
  slapi_register_supported_control("2.16.840.1.113730.3.4.2", -1);
  return static_cast<int>(scope.rc = rc);
}
