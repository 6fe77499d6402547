#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include "plugin_loader.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

int HOST_LOADER_CALL hostPluginLoad(HostPlugin *plugin, const char *path) {
    memset(plugin, 0, sizeof *plugin);
#if defined(_WIN32)
    {
        HMODULE module = LoadLibraryA(path);
        FARPROC symbol;
        if (module == NULL) {
            fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
            return -1;
        }
        symbol = GetProcAddress(module, DORVELNIX_ADD_DEVICE_SYMBOL);
        plugin->library = (void *)module;
        /* A function pointer of one type into one of another, without a
         * cast ISO C would warn about. */
        if (symbol != NULL) {
            memcpy(&plugin->addDevice, &symbol, sizeof plugin->addDevice);
        }
    }
#else
    {
        void *symbol;
        plugin->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (plugin->library == NULL) {
            fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
            return -1;
        }
        symbol = dlsym(plugin->library, DORVELNIX_ADD_DEVICE_SYMBOL);
        /* ISO C has no conversion from an object pointer to a function
         * pointer: the pointer's bytes are copied, as dorvelnix.h shows. */
        if (symbol != NULL) {
            memcpy(&plugin->addDevice, &symbol, sizeof plugin->addDevice);
        }
    }
#endif
    if (plugin->addDevice == NULL) {
        fprintf(stderr, "%s exports no %s\n", path, DORVELNIX_ADD_DEVICE_SYMBOL);
        hostPluginUnload(plugin);
        return -1;
    }
    return 0;
}

void HOST_LOADER_CALL hostPluginUnload(HostPlugin *plugin) {
    if (plugin->library != NULL) {
#if defined(_WIN32)
        FreeLibrary((HMODULE)plugin->library);
#else
        dlclose(plugin->library);
#endif
    }
    memset(plugin, 0, sizeof *plugin);
}
