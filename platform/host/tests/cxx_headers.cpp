// The C interface headers of the host compile as C++ too: the same probe
// as the C one.
#include "platform/host/tests/c_headers.c"
