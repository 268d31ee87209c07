// The registry of loaded attribute records (filled by the schema facility).
#ifndef WEV_HOST_ATTRINFO_H
#define WEV_HOST_ATTRINFO_H

#include <vector>

#include "platform/host/src/srvutil_internal.h"

namespace srvutil {
// Adds a record under its names and OID; marks a schema as loaded.
void registerAttrInfo(asyntaxinfo* info);
// Forgets every record and adds these in one step (nothing freed).
void replaceAttrInfo(const std::vector<asyntaxinfo*>& records);
// Forgets every record (each freed once with freefn when given).
void clearAttrInfo(void (*freefn)(asyntaxinfo*));
// Changes with every change of the records (what a normal form depends on).
unsigned long attrInfoGeneration();
}  // namespace srvutil

#endif
