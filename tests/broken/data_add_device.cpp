// A library whose one export, addDevice, is data, not a function.

extern "C" __attribute__((visibility("default"))) const unsigned char addDevice[16] = {0};
