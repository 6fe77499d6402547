/*
 * The export of a plug-in written by another author in C, with nothing but
 * dorvelnix.h: its macros alone must export addDevice under its bare name and
 * nothing else, also from a library built with hidden visibility or with
 * stdcall as the compiler's default. The record has no operations: only the
 * export matters here.
 */
#include <stddef.h>

#include "dorvelnix.h"

/* Not static, like any helper of a plug-in spread over several files: only
 * what the macro marks may be exported (without a mark, a Windows linker
 * would export this too). */
DeviceRecord *pluginRecord(void);

DeviceRecord *pluginRecord(void) { return NULL; }

DORVELNIX_EXPORT DeviceRecord *DORVELNIX_CALL addDevice(void) { return pluginRecord(); }
