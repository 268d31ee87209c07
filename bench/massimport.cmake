# The bulk loader's parse phase: entries per second into load files and the
# peak resident size, at 100,000 and 1,000,000 entries, against the real
# store on a private PostgreSQL cluster.
wev_bench(massimport_parse_bench SOURCES ${PROJECT_SOURCE_DIR}/offline/massimport/bench/parse_bench.cpp
          LIBS offline_massimport_objs offline_hostrt libsqlstore libqx7 libsecutil wev_testsupport wev_schema_files
               GTest::gtest)
wev_offline_program(massimport_parse_bench)
add_dependencies(massimport_parse_bench textsvc_tables libdirclient_rdbm)
