#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif

#include "layer_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#endif

LoadedLibrary loadLibraryOf(int argc, char **argv) {
    LoadedLibrary loaded = {NULL, NULL};
    void *symbol = NULL;
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        exit(2);
    }
#ifdef _WIN32
    {
        FARPROC found = NULL;
        HMODULE library = LoadLibraryA(argv[1]);
        loaded.library = (void *)library;
        found = library != NULL ? GetProcAddress(library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
        memcpy(&symbol, &found, sizeof symbol);
    }
#else
    loaded.library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    symbol = loaded.library != NULL ? dlsym(loaded.library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
#endif
    if (symbol == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        exit(2);
    }
    memcpy(&loaded.addDevice, &symbol, sizeof loaded.addDevice);
    return loaded;
}

void unloadLibrary(LoadedLibrary *loaded) {
#ifdef _WIN32
    FreeLibrary((HMODULE)loaded->library);
#else
    dlclose(loaded->library);
#endif
    loaded->library = NULL;
}

int32_t DORVELNIX_CALL soundOpen(void *handle, int32_t selector) {
    (void)handle;
    (void)selector;
    return 0;
}

int32_t DORVELNIX_CALL soundClose(void *handle) {
    (void)handle;
    return 0;
}

int32_t DORVELNIX_CALL soundRead(void *handle, char *byte, int32_t count, int32_t timeout) {
    SoundPort *port = (SoundPort *)handle;
    (void)count;
    (void)timeout;
    const size_t next = port->keys[port->next + 1] != '\0' ? port->next + 1 : 0;
    *byte = port->keys[port->next];
    /* A port of one key is never written: threads may share it. */
    if (next != port->next) {
        port->next = next;
    }
    return 1;
}

int32_t DORVELNIX_CALL soundWrite(void *handle, const char *bytes, int32_t count) {
    (void)handle;
    (void)bytes;
    return count;
}

int32_t DORVELNIX_CALL soundFlush(void *handle) {
    (void)handle;
    return 0;
}

const PortOps soundPortOps = {soundOpen, soundClose, soundRead, soundWrite, soundFlush};

DeviceRecord *completedRecord(const LoadedLibrary *loaded, void *handle, const PortOps *ops) {
    DeviceRecord *record = loaded->addDevice();
    if (record == NULL) {
        fprintf(stderr, "addDevice returned no record\n");
        exit(2);
    }
    record->portHandle = handle;
    record->portOps = ops;
    return record;
}

void readEntry(DeviceRecord *record, int want) {
    char buffer[100];
    const int16_t result = record->readPin(record, buffer, 1);
    if (result != want) {
        fprintf(stderr, "readPin: %d, want %d\n", result, want);
        exit(3);
    }
}

#ifdef _WIN32
struct HostThread {
    HANDLE handle;
    void (*body)(void *);
    void *argument;
};

static DWORD WINAPI threadMain(LPVOID argument) {
    HostThread *thread = (HostThread *)argument;
    thread->body(thread->argument);
    return 0;
}

HostThread *startThread(void (*body)(void *), void *argument) {
    HostThread *thread = (HostThread *)malloc(sizeof *thread);
    thread->body = body;
    thread->argument = argument;
    thread->handle = CreateThread(NULL, 0, threadMain, thread, 0, NULL);
    return thread;
}

void joinThread(HostThread *thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    free(thread);
}

struct HostEvent {
    HANDLE handle;
};

HostEvent *newEvent(void) {
    HostEvent *event = (HostEvent *)malloc(sizeof *event);
    event->handle = CreateEventA(NULL, TRUE, FALSE, NULL);
    return event;
}

void signalEvent(HostEvent *event) { SetEvent(event->handle); }

void waitEvent(HostEvent *event) { WaitForSingleObject(event->handle, INFINITE); }

void sleepMs(int milliseconds) { Sleep((DWORD)milliseconds); }

void endNow(int status) {
    fflush(NULL);
    TerminateProcess(GetCurrentProcess(), (UINT)status);
}
#else
struct HostThread {
    pthread_t thread;
    void (*body)(void *);
    void *argument;
};

static void *threadMain(void *argument) {
    HostThread *thread = (HostThread *)argument;
    thread->body(thread->argument);
    return NULL;
}

HostThread *startThread(void (*body)(void *), void *argument) {
    HostThread *thread = (HostThread *)malloc(sizeof *thread);
    thread->body = body;
    thread->argument = argument;
    pthread_create(&thread->thread, NULL, threadMain, thread);
    return thread;
}

void joinThread(HostThread *thread) {
    pthread_join(thread->thread, NULL);
    free(thread);
}

struct HostEvent {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int signalled;
};

HostEvent *newEvent(void) {
    HostEvent *event = (HostEvent *)malloc(sizeof *event);
    pthread_mutex_init(&event->mutex, NULL);
    pthread_cond_init(&event->changed, NULL);
    event->signalled = 0;
    return event;
}

void signalEvent(HostEvent *event) {
    pthread_mutex_lock(&event->mutex);
    event->signalled = 1;
    pthread_cond_broadcast(&event->changed);
    pthread_mutex_unlock(&event->mutex);
}

void waitEvent(HostEvent *event) {
    pthread_mutex_lock(&event->mutex);
    while (!event->signalled) {
        pthread_cond_wait(&event->changed, &event->mutex);
    }
    pthread_mutex_unlock(&event->mutex);
}

void sleepMs(int milliseconds) {
    struct timespec pause;
    pause.tv_sec = milliseconds / 1000;
    pause.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    nanosleep(&pause, NULL);
}

void endNow(int status) {
    fflush(NULL);
    _exit(status);
}
#endif
