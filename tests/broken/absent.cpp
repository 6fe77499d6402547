// A library that tests/broken/needs_absent.cpp needs and that lies where no
// loader looks for it.

#if defined(_WIN32)
#define DORVELNIX_ABSENT_EXPORT extern "C" __declspec(dllexport)
#else
#define DORVELNIX_ABSENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

DORVELNIX_ABSENT_EXPORT int dorvelnixTestAbsent(void) { return 0; }
