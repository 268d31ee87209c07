# Benchmarks of the client library's BER codecs against the system's
# liblber (libldap-dev), loaded at run time for comparison only.
wev_bench(client_ber_bench
  SOURCES ${PROJECT_SOURCE_DIR}/client/bench/ber_bench.cpp
  LIBS libdirclient ${CMAKE_DL_LIBS})
