// kit_stub.cpp - placeholder entry points while the kit is being built.
#include "platform/vkt7ssl/kit_internal.h"

extern "C" {
// Gives each entry point a body that ignores its arguments, touches no state and returns
// VKT_API_NOT_AVAILABLE, so callers can link against the kit and get a plain refusal from every
// call made here.
int vkt_environment_open(vkt_handle *) { return VKT_API_NOT_AVAILABLE; }
int vkt_environment_close(vkt_handle *) { return VKT_API_NOT_AVAILABLE; }
int vkt_environment_init(vkt_handle) { return VKT_API_NOT_AVAILABLE; }
// The handle behind the pointer is left as the caller set it. One that started as nullptr is still
// nullptr afterwards, so the caller has nothing to close.
int vkt_secure_soc_open(vkt_handle, vkt_handle *) { return VKT_API_NOT_AVAILABLE; }
int vkt_secure_soc_init(vkt_handle) { return VKT_API_NOT_AVAILABLE; }
int vkt_secure_soc_close(vkt_handle *) { return VKT_API_NOT_AVAILABLE; }
// Neither the buffer nor the count is written, so the return code has to be checked before either
// is used.
int vkt_secure_soc_read(vkt_handle, char *, int, int *) { return VKT_API_NOT_AVAILABLE; }
int vkt_secure_soc_write(vkt_handle, char *, int, int *) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_set_buffer(vkt_handle, int, const char *, int) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_get_buffer(vkt_handle, int, char **, int *) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_set_callback(vkt_handle, int, void *) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_get_cert_info(vkt_handle, int, vkt_cert_data_elem **, int *) {
  return VKT_API_NOT_AVAILABLE;
}
int vkt_attribute_set_numeric_value(vkt_handle, int, int) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_get_numeric_value(vkt_handle, int, int *) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_set_enum(vkt_handle, int, int) { return VKT_API_NOT_AVAILABLE; }
int vkt_attribute_get_enum(vkt_handle, int, int *) { return VKT_API_NOT_AVAILABLE; }
int vkt_get_cert_by_label(vkt_handle, const char *, vkt_cert_data_elem **, int *) {
  return VKT_API_NOT_AVAILABLE;
}
}
