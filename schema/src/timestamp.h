// timestamp.h - the local time stamp in the header line of a written
// schema file: "%Y-%m-%d-%H:%M:%S." then milliseconds, the sign, hours and
// minutes of the offset from UTC, and "DST" while daylight saving time is
// in effect (2011-03-04-05:06:07.089+01:00). Kept private to the library
// until the OS utility library provides it.
#ifndef WEV_SCHEMA_TIMESTAMP_H
#define WEV_SCHEMA_TIMESTAMP_H

#include <string>

namespace schematime {

// "" when the time cannot be read.
std::string longTimeStamp();

} // namespace schematime

#endif
