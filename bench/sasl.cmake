# SASL binds per second (DIGEST-MD5, CRAM-MD5) against our server and a
# slapd with back_mdb in the same interleaved run (bench/e2e_load.sh
# --load sasl_binds).
wev_bench(sasl_binds
  SOURCES ${PROJECT_SOURCE_DIR}/plugins/digest/bench/sasl_binds.cpp
  LIBS digest_codec digestmd5_cmn libdirclient wev_testsupport)
