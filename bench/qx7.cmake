# libqx7 against libpq used directly (prepared primary-key SELECT and a
# 10,000-row fetch); the benchmark starts its own PostgreSQL cluster.
wev_bench(qx7_bench SOURCES ${PROJECT_SOURCE_DIR}/platform/qx7/bench/qx7_bench.cpp
          LIBS libqx7 qx7_test_env PkgConfig::LIBPQ)
