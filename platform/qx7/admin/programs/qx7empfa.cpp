// qx7empfa DB - records multi-page file allocation for a database of the
// current instance (kept as the database setting qx7.multipage_alloc).
#include <cstdio>
#include <string>

#include "platform/qx7/admin/src/catalog.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "qx7empfa: usage: qx7empfa <database>\n");
    return 1;
  }
  qx7adm::Instance in;
  std::string err, have;
  const std::string db = qx7adm::upper(argv[1]);
  if (!qx7adm::validDirName(db, 8) || !qx7adm::currentInstance(in, err)) {
    fprintf(stderr, "qx7empfa: %s\n", err.empty() ? "bad database name" : err.c_str());
    return 1;
  }
  PGconn* c = qx7adm::internalConnect(in, "postgres", err);
  bool ok = c && qx7adm::queryValue(c, "SELECT count(*) FROM pg_database WHERE datname = $1", {db}, have, err) &&
            have == "1" &&
            qx7adm::exec(c, "ALTER DATABASE " + qx7adm::quoteIdent(db) + " SET qx7.multipage_alloc = 'YES'", {}, err);
  if (c) PQfinish(c);
  if (!ok) {
    fprintf(stderr, "qx7empfa: %s\n", err.empty() ? ("database " + db + " is not known").c_str() : err.c_str());
    return 1;
  }
  printf("QXL5043N Multi-page file allocation is enabled for database %s.\n", db.c_str());
  return 0;
}
