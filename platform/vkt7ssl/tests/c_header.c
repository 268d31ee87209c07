/* c_header.c - the kit's header as a C program sees it. */
#include "platform/vkt7ssl/include/vkt.h"

int vkt7ssl_c_header_check(void);
int vkt7ssl_c_header_check(void) {
  vkt_iocallback table = {0, 0, 0, 0, 0, 0};
  vkt_cert_data_elem elem = {VKT_CERT_COMMON_NAME, 0, 0};
  return (int)sizeof table + elem.cert_data_id + VKT_WOULD_BLOCK;
}
