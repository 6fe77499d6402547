/*
 * Loads the plug-in at run time, as every host does: dlopen or LoadLibrary,
 * then the export looked up by its bare name.
 */
#ifndef DORVELNIX_PLUGIN_LOADER_H
#define DORVELNIX_PLUGIN_LOADER_H

#include "dorvelnix.h"

/* This file calls the Windows API, so a host built with stdcall as its
 * default compiles it without (-mno-rtd), and the files that call it see
 * its functions' convention stated: cdecl. */
#if defined(_WIN32) && defined(__i386__)
#define HOST_LOADER_CALL __cdecl
#else
#define HOST_LOADER_CALL
#endif

typedef struct HostPlugin {
    void *library;
    DorvelnixAddDevice addDevice;
} HostPlugin;

/* Returns 0 and fills `plugin` when the library at `path` loaded and exports
 * addDevice; otherwise prints why and returns -1. */
int HOST_LOADER_CALL hostPluginLoad(HostPlugin *plugin, const char *path);

void HOST_LOADER_CALL hostPluginUnload(HostPlugin *plugin);

#endif
