# The load program of the server host's front end: N connections of adds,
# binds, equality and base searches against the front end (on the test
# back end) and a slapd with back_mdb in the same run, or any server.
wev_bench(ldap_load
  SOURCES ${PROJECT_SOURCE_DIR}/server/frontend/bench/ldap_load.cpp
  LIBS libdirclient wev_testsupport)
target_compile_definitions(ldap_load PRIVATE
  WEV_TESTBE_PATH="$<TARGET_FILE:libtestbe>"
  WEV_FE_SERVER="$<TARGET_FILE:fe_test_server>")
add_dependencies(ldap_load fe_test_server libtestbe)

# A search of 100,000 OR terms against the front end: refused with 53, its
# server CPU time per search (under 10 ms) and the resident size around the
# run.
wev_bench(hostile_filter
  SOURCES ${PROJECT_SOURCE_DIR}/server/frontend/bench/hostile_filter.cpp
  LIBS wev_testsupport)
target_compile_definitions(hostile_filter PRIVATE
  WEV_TESTBE_PATH="$<TARGET_FILE:libtestbe>"
  WEV_FE_SERVER="$<TARGET_FILE:fe_test_server>")
add_dependencies(hostile_filter fe_test_server libtestbe)

# A new client's wait (p50, p99) on an idle front end and during each
# attack: stalled TLS handshakes, clients that never read, 5,000 idle
# connections from one address.
wev_bench(dos_probe
  SOURCES ${PROJECT_SOURCE_DIR}/server/frontend/bench/dos_probe.cpp
  LIBS wev_testsupport)
target_compile_definitions(dos_probe PRIVATE
  WEV_TESTBE_PATH="$<TARGET_FILE:libtestbe>"
  WEV_FE_SERVER="$<TARGET_FILE:fe_test_server>"
  WEV_SSLKIT_PATH="$<TARGET_FILE:libvkt7ssl>")
add_dependencies(dos_probe fe_test_server libtestbe libvkt7ssl)
