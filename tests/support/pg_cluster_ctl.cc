/*
 * pg_cluster_ctl.cc - the ctest fixture program of the shared PostgreSQL
 * cluster: "start <facts file>" starts a cluster and writes its facts
 * (stopping one an earlier run left behind); "stop <facts file>" stops it
 * and removes the file. Kept out of the *.cpp files of this folder, which
 * all belong to the fixture library.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/pg_cluster.h"

using wevtest::PgCluster;
using wevtest::PgClusterFacts;

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "start") != 0 && strcmp(argv[1], "stop") != 0)) {
    fprintf(stderr, "usage: %s start|stop <facts file>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[2];
  PgClusterFacts old;
  if (PgCluster::readFacts(path, old)) {
    PgCluster::stop(old);
    unlink(path.c_str());
  }
  if (strcmp(argv[1], "stop") == 0) return 0;
  PgClusterFacts facts;
  std::string error;
  if (!PgCluster::start(facts, error)) {
    fprintf(stderr, "pg_cluster_ctl: %s\n", error.c_str());
    return 1;
  }
  if (!PgCluster::writeFacts(path, facts)) {
    fprintf(stderr, "pg_cluster_ctl: cannot write %s\n", path.c_str());
    PgCluster::stop(facts);
    return 1;
  }
  printf("PostgreSQL cluster on port %d, socket %s\n", facts.port, facts.socketDir.c_str());
  return 0;
}
