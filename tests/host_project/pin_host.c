/* A host's own test: loads the plug-in named on the command line and reads
 * one entry from a port of its own that types "12" and Enter. Exits with 0
 * when readPin reports the two characters. */
#include <stdio.h>
#include <string.h>

#include "dorvelnix.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* The port functions share one piece of state, a cursor into a string of keys. main puts them in a
   table, gets a record from the loaded library, and gives it the table and the cursor before
   calling readPin. Only portRead uses the handle; the others ignore it and report success. */
typedef struct Keys {
    const char *next;
} Keys;

static int32_t DORVELNIX_CALL portOpen(void *handle, int32_t selector) {
    (void)handle;
    (void)selector;
    return 0;
}

static int32_t DORVELNIX_CALL portClose(void *handle) {
    (void)handle;
    return 0;
}

static int32_t DORVELNIX_CALL portRead(void *handle, char *byte, int32_t count, int32_t timeout) {
    Keys *keys = (Keys *)handle;
    (void)count;
    (void)timeout;
    /* The terminating null is never delivered: "12\r" gives '1', '2', '\r', and every later read
       returns 0 with the cursor unmoved. */
    if (*keys->next == '\0') {
        return 0;
    }
    *byte = *keys->next++;
    return 1;
}

static int32_t DORVELNIX_CALL portWrite(void *handle, const char *bytes, int32_t count) {
    (void)handle;
    (void)bytes;
    return count;
}

static int32_t DORVELNIX_CALL portFlush(void *handle) {
    (void)handle;
    return 0;
}

static const PortOps ports = {portOpen, portClose, portRead, portWrite, portFlush};

int main(int argc, char **argv) {
    void *symbol = NULL;
    DorvelnixAddDevice addDevice = NULL;
    DeviceRecord *record = NULL;
    Keys keys = {"12\r"};
    char entry[100];
#ifdef _WIN32
    HMODULE library = argc > 1 ? LoadLibraryA(argv[1]) : NULL;
    FARPROC found = library != NULL ? GetProcAddress(library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
    memcpy(&symbol, &found, sizeof symbol);
#else
    void *library = argc > 1 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : NULL;
    symbol = library != NULL ? dlsym(library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
#endif
    if (symbol != NULL) {
        /* ISO C defines no cast from an object pointer to a function pointer, so the bytes are
           copied. */
        memcpy(&addDevice, &symbol, sizeof addDevice);
        record = addDevice();
    }
    if (record == NULL) {
        fprintf(stderr, "no record from %s\n", argc > 1 ? argv[1] : "(no library named)");
        return 1;
    }
    /* The record holds pointers to main's local, so keys must outlive its use. */
    record->portHandle = &keys;
    record->portOps = &ports;
    /* Three keys are supplied but 2 is expected, since Enter is not counted. */
    if (record->readPin(record, entry, 1) != 2) {
        fprintf(stderr, "readPin did not read the two characters\n");
        return 1;
    }
    puts("readPin: 2 characters");
    return 0;
}
