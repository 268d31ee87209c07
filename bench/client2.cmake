# Synchronous search round trips through the client library's sessions
# against the system's libldap (libldap-dev), loaded at run time for
# comparison only, both against one private slapd.
wev_bench(client_session_bench
  SOURCES ${PROJECT_SOURCE_DIR}/client/bench/session_bench.cpp
  LIBS dirclient_core wev_testsupport ${CMAKE_DL_LIBS})
