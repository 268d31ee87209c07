// libaccesslog: administrators count, read and clear the server's log files
// by extended operation. The host calls LogAccessInit once at load and
// LAStartFn for every request with one of the four object identifiers.
#ifndef WEV_PLUGINS_LOGACCESS_H
#define WEV_PLUGINS_LOGACCESS_H

#include "platform/host/include/plugapi.h"

extern "C" {
WEV_EXPORT int LogAccessInit(slapi_pblock *pb);
WEV_EXPORT int LAStartFn(slapi_pblock *pb);
}

#endif  // WEV_PLUGINS_LOGACCESS_H
