// The C interface headers of the host compile as C++ too (the same probe
// as the C one), and both probes link against the shared library, so that
// a function of the probes' table that the library does not export fails
// the build.
#define srvutil_c_headers_probe srvutil_cxx_headers_probe
#define srvutil_c_headers_refs srvutil_cxx_headers_refs
#include "platform/host/tests/c_headers.c"

int main() { return 0; }
