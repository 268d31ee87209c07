// os_support.h - what the library takes from the base support libraries:
// debug output, serialised environment access and the bounded formatter.
#ifndef WEV_OSSUPPORT_OS_SUPPORT_H
#define WEV_OSSUPPORT_OS_SUPPORT_H

#include "support/include/debuglog.h"
#include "support/include/strfmt.h"

#endif
