// partial_kit.cpp - a kit that lacks one entry point (vkt_get_cert_by_label),
// for the loader's refusal of an incomplete kit.
#define VKT_API __attribute__((visibility("default")))
#include "platform/vkt7ssl/include/vkt.h"

extern "C" {
// The int stubs report 1 and leave their arguments alone, so an out parameter, such as the handle
// of vkt_environment_open, still holds whatever the caller put there. With C linkage the names
// stay unmangled, so a lookup by plain name can find them.
int vkt_environment_open(vkt_handle *) { return 1; }
int vkt_environment_close(vkt_handle *) { return 1; }
int vkt_environment_init(vkt_handle) { return 1; }
int vkt_secure_soc_open(vkt_handle, vkt_handle *) { return 1; }
int vkt_secure_soc_init(vkt_handle) { return 1; }
int vkt_secure_soc_close(vkt_handle *) { return 1; }
int vkt_secure_soc_read(vkt_handle, char *, int, int *) { return 1; }
int vkt_secure_soc_write(vkt_handle, char *, int, int *) { return 1; }
int vkt_attribute_set_buffer(vkt_handle, int, const char *, int) { return 1; }
int vkt_attribute_get_buffer(vkt_handle, int, char **, int *) { return 1; }
int vkt_attribute_set_callback(vkt_handle, int, void *) { return 1; }
int vkt_attribute_get_cert_info(vkt_handle, int, vkt_cert_data_elem **, int *) { return 1; }
int vkt_attribute_set_numeric_value(vkt_handle, int, int) { return 1; }
int vkt_attribute_get_numeric_value(vkt_handle, int, int *) { return 1; }
int vkt_attribute_set_enum(vkt_handle, int, int) { return 1; }
int vkt_attribute_get_enum(vkt_handle, int, int *) { return 1; }
// The same text answers for any code. It is a string literal with static storage, so a caller must
// not free it.
const char *vkt_strerror(int) { return "partial kit"; }
}
