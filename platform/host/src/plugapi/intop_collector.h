// What an internal connection's senders collect for its one operation.
#ifndef WEV_HOST_PLUGAPI_INTOP_COLLECTOR_H
#define WEV_HOST_PLUGAPI_INTOP_COLLECTOR_H

#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/host_operation.h"

class Connection;

namespace plugapi {

struct Collector {
  std::vector<entry*> entries;  // copies, owned until handed to the result block
  int rc = OP_RESULT_UNSET;
};

// The collector of an internal connection (c_sender_data), or null.
Collector* collector_of(Connection* conn);

}  // namespace plugapi

#endif  // WEV_HOST_PLUGAPI_INTOP_COLLECTOR_H
