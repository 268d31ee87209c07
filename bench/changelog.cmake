# Adds per second with the change log on and off, against a slapd with
# back_mdb without and with accesslog in the same interleaved run
# (bench/changelog_adds.sh brings up our two instances).
wev_bench(changelog_adds
  SOURCES ${PROJECT_SOURCE_DIR}/plugins/changelog/bench/changelog_adds.cpp
  LIBS libdirclient wev_testsupport)
add_dependencies(changelog_adds orvslapd libsqlstore libchangelog libvkt7krxs libqx7 libsecutil textsvc_tables)
