# The store's ACL loading, from the tables and through the ACL caches,
# against one bare prepared SELECT of the same rows (ratios printed); the
# benchmark makes its own database on a PostgreSQL cluster of its own.
wev_bench(sqlstore_acl_bench SOURCES ${PROJECT_SOURCE_DIR}/store/access/bench/acl_bench.cpp
          LIBS sqlstore_static wev_testsupport)
