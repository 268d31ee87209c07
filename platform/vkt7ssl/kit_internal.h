// kit_internal.h - what the parts of the SSL kit share.
#ifndef VKT7SSL_KIT_INTERNAL_H
#define VKT7SSL_KIT_INTERNAL_H

#define VKT_API __attribute__((visibility("default")))
#include "platform/vkt7ssl/include/vkt.h"

#endif
