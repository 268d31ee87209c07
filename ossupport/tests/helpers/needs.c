/* needs.c - a test library with a reference that only a library opened
 * before it into the global scope can satisfy. */
int ostest_provided(void);
__attribute__((visibility("default"))) int ostest_needs_call(void) { return ostest_provided() + 1; }
