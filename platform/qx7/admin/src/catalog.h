/*
 * catalog.h - writing the node and database directories of an instance
 * (cfg/nodes, cfg/dbdir; formats in platform/qx7/src/instdir.h).
 *
 * Each change reads the file, edits it and writes it whole (temporary
 * file, fsync, rename) under flock(cfg/.lock), as the instance owner.
 */
#ifndef QX7ADMIN_CATALOG_H
#define QX7ADMIN_CATALOG_H

#include <string>
#include <vector>

#include "platform/qx7/admin/src/instance.h"
#include "platform/qx7/src/instdir.h"

namespace qx7adm {

std::string upper(std::string s);
// A directory name: 1..max characters of [A-Za-z0-9_@#$], not opening with '-'.
bool validDirName(const std::string& s, size_t max);

// 0 or an error code (-1018 node exists, -9004 unknown node, -9006 alias
// exists, -9005 unknown alias, -9010 cannot write).
int addNode(const Instance& in, const qx7::NodeEntry& n);
int removeNode(const Instance& in, const std::string& name);
int addDbEntry(const Instance& in, const qx7::DbDirEntry& e);
// Removes the entry of that alias.
int removeDbEntry(const Instance& in, const std::string& alias);
// Removes the indirect entries of a database.
int removeIndirectEntries(const Instance& in, const std::string& dbname);

}  // namespace qx7adm

#endif
