/*
 * Loads the plug-in at run time, as every host does: dlopen or LoadLibrary,
 * then the export looked up by its bare name.
 */
#ifndef DORVELNIX_PLUGIN_LOADER_H
#define DORVELNIX_PLUGIN_LOADER_H

#include "dorvelnix.h"

typedef struct HostPlugin {
    void *library;
    DorvelnixAddDevice addDevice;
} HostPlugin;

/* Returns 0 and fills `plugin` when the library at `path` loaded and exports
 * addDevice; otherwise prints why and returns -1. */
int hostPluginLoad(HostPlugin *plugin, const char *path);

void hostPluginUnload(HostPlugin *plugin);

#endif
