/* Reads a Windows file's version resource the way the file's properties show
 * it, and checks it against what the release says:
 *
 *   file_version FILE VERSION PRODUCT COMPANY COPYRIGHT BITS
 *
 * The fixed file and product versions must be VERSION's major.minor.patch.0,
 * the strings FileVersion and ProductVersion VERSION itself, ProductName
 * PRODUCT, CompanyName COMPANY, LegalCopyright COPYRIGHT, and FileDescription
 * a text ending in " (BITS-bit)", so that the 32-bit and 64-bit files tell
 * themselves apart. Prints what it read; exits 0 when all match, 1 when
 * something differs or is missing, 2 on a bad command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

enum { kLongestValue = 256 };

struct Translation {
    WORD language;
    WORD codePage;
};

static int stringValue(const void *info, const struct Translation *translation, const wchar_t *name,
                       char *value) {
    wchar_t query[128];
    wchar_t *found = NULL;
    UINT length = 0;
    swprintf(query, sizeof query / sizeof query[0], L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->codePage, name);
    if (!VerQueryValueW(info, query, (void **)&found, &length) || length == 0) {
        return 0;
    }
    return WideCharToMultiByte(CP_UTF8, 0, found, -1, value, kLongestValue, NULL, NULL) > 0;
}

static int same(const char *what, const char *read, const char *expected) {
    printf("%s: %s\n", what, read);
    if (strcmp(read, expected) != 0) {
        printf("  expected %s\n", expected);
        return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: file_version FILE VERSION PRODUCT COMPANY COPYRIGHT BITS\n");
        return 2;
    }
    wchar_t path[MAX_PATH];
    unsigned major = 0, minor = 0, patch = 0;
    if (MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, path, MAX_PATH) == 0 ||
        sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "file_version: bad file name or version\n");
        return 2;
    }

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    void *info = size ? malloc(size) : NULL;
    if (info == NULL || !GetFileVersionInfoW(path, 0, size, info)) {
        printf("%s: no version resource\n", argv[1]);
        return 1;
    }

    int ok = 1;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    char read[kLongestValue];
    char expected[kLongestValue];
    if (VerQueryValueW(info, L"\\", (void **)&fixed, &length) && length >= sizeof *fixed &&
        fixed->dwSignature == 0xFEEF04BDu) {
        snprintf(expected, sizeof expected, "%u.%u.%u.0", major, minor, patch);
        snprintf(read, sizeof read, "%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
                 fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                 fixed->dwFileVersionLS & 0xFFFF);
        ok &= same("fixed file version", read, expected);
        snprintf(read, sizeof read, "%lu.%lu.%lu.%lu", fixed->dwProductVersionMS >> 16,
                 fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                 fixed->dwProductVersionLS & 0xFFFF);
        ok &= same("fixed product version", read, expected);
    } else {
        printf("no fixed file information\n");
        ok = 0;
    }

    struct Translation *translations = NULL;
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void **)&translations, &length) ||
        length < sizeof *translations) {
        printf("no translation\n");
        free(info);
        return 1;
    }
    char width[32];
    snprintf(width, sizeof width, " (%s-bit)", argv[6]);
    const struct {
        const wchar_t *name;
        const char *label;
        const char *expected;
        int suffixOnly; /* the text must end with `expected` and hold more */
    } strings[] = {
        {L"FileVersion", "FileVersion", argv[2], 0},       {L"ProductVersion", "ProductVersion", argv[2], 0},
        {L"ProductName", "ProductName", argv[3], 0},       {L"CompanyName", "CompanyName", argv[4], 0},
        {L"LegalCopyright", "LegalCopyright", argv[5], 0}, {L"FileDescription", "FileDescription", width, 1},
    };
    for (size_t i = 0; i < sizeof strings / sizeof strings[0]; ++i) {
        if (!stringValue(info, translations, strings[i].name, read)) {
            printf("%s: missing\n", strings[i].label);
            ok = 0;
        } else if (strings[i].suffixOnly) {
            const size_t length = strlen(read);
            const size_t suffix = strlen(strings[i].expected);
            printf("%s: %s\n", strings[i].label, read);
            if (length <= suffix || strcmp(read + length - suffix, strings[i].expected) != 0) {
                printf("  expected a description ending in \"%s\"\n", strings[i].expected);
                ok = 0;
            }
        } else {
            ok &= same(strings[i].label, read, strings[i].expected);
        }
    }
    free(info);
    return ok ? 0 : 1;
}
