// A shared library without the addDevice export.

// On Windows no_add_device.def chooses the exports.
#if defined(_WIN32)
extern "C" int dorvelnixNothing(void) { return 0; }
#else
extern "C" __attribute__((visibility("default"))) int dorvelnixNothing(void) { return 0; }
#endif
