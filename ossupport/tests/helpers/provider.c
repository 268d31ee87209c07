/* provider.c - a test library that defines one function, for the loading
 * tests: libraries opened later may find it through the global scope. */
__attribute__((visibility("default"))) int ostest_provided(void) { return 41; }
