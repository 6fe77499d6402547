// A shared library without the addDevice export.

extern "C" __attribute__((visibility("default"))) int dorvelnixNothing(void) { return 0; }
