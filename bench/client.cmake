# Benchmarks of the client library's BER codecs against the system's
# liblber (libldap-dev), loaded at run time for comparison only.
wev_bench(client_ber_bench
  SOURCES ${PROJECT_SOURCE_DIR}/client/bench/ber_bench.cpp
  LIBS libdirclient ${CMAKE_DL_LIBS})
# Reading a search result (entries, attributes, values) through the client
# library and through the system's libldap, loaded at run time for
# comparison only, on results from one private slapd.
wev_bench(client_read_bench
  SOURCES ${PROJECT_SOURCE_DIR}/client/bench/read_bench.cpp
  LIBS libdirclient wev_testsupport ${CMAKE_DL_LIBS})
