// A library whose one export, addDevice, is data, not a function.

// On Windows data_add_device.def chooses the exports.
#if defined(_WIN32)
extern "C" const unsigned char addDevice[16] = {0};
#else
extern "C" __attribute__((visibility("default"))) const unsigned char addDevice[16] = {0};
#endif
