# Root-DSE searches and administrator binds per second of the administration
# daemon's engine with its own handlers against slapd, at 1, 8 and 64
# connections.
wev_bench(adm_rootdse_load
  SOURCES ${PROJECT_SOURCE_DIR}/admind/bench/rootdse_load.cpp
  LIBS adminsvcd_daemon wev_testsupport)
