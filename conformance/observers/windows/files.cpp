// Windows files, pipes, sockets, devices and libraries: opening or creating
// one, removing or renaming names, loading another library.

#include <fcntl.h>
#include <io.h>

#include <direct.h>
#include <cstdarg>
#include <cstdio>

#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

// _open and _sopen take the permission only when they create.
Slot openSlot{"_open", Row::Files};
// Written by hand because the arguments behind an ellipsis cannot be passed on as they are: the
// permission has to be taken out and handed over as an ordinary argument. The call is noted before
// it is forwarded, so an attempt to open a file that fails is noted too.
int __cdecl observedOpen(const char *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    // Reading an argument the caller did not pass is undefined, so va_arg runs only when _O_CREAT
    // is set. A plain _O_RDONLY open passes 0 on, which the real function ignores without
    // _O_CREAT.
    const int permission = (flags & _O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    if (watch::on()) {
        activity::note(Row::Files, openSlot.name, "(" + described(path) + ")");
    }
    // Forwards through a type with three fixed parameters. Under __cdecl the caller clears the
    // stack, so the extra argument does no harm when the function does not read it.
    return original<int(__cdecl *)(const char *, int, int)>(openSlot)(path, flags, permission);
}

Slot wopenSlot{"_wopen", Row::Files};
// The wide twin of observedOpen, with the same rule for the permission; its own slot makes the
// note name _wopen.
int __cdecl observedWopen(const wchar_t *path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int permission = (flags & _O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    if (watch::on()) {
        activity::note(Row::Files, wopenSlot.name, "(" + described(path) + ")");
    }
    return original<int(__cdecl *)(const wchar_t *, int, int)>(wopenSlot)(path, flags, permission);
}

Slot sopenSlot{"_sopen", Row::Files};
int __cdecl observedSopen(const char *path, int flags, int sharing, ...) {
    va_list rest;
    // va_start must name the last parameter before the ellipsis, which is sharing here and not
    // flags as in observedOpen.
    va_start(rest, sharing);
    const int permission = (flags & _O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    if (watch::on()) {
        activity::note(Row::Files, sopenSlot.name, "(" + described(path) + ")");
    }
    // sharing is a fixed parameter and is passed on whether or not the file is created; the
    // permission follows it as the fourth argument.
    return original<int(__cdecl *)(const char *, int, int, int)>(sopenSlot)(path, flags, sharing, permission);
}

Slot wsopenSlot{"_wsopen", Row::Files};
// Combines the wide path of observedWopen with the sharing parameter of observedSopen, so va_start
// names sharing here too.
int __cdecl observedWsopen(const wchar_t *path, int flags, int sharing, ...) {
    va_list rest;
    va_start(rest, sharing);
    const int permission = (flags & _O_CREAT) != 0 ? va_arg(rest, int) : 0;
    va_end(rest);
    if (watch::on()) {
        activity::note(Row::Files, wsopenSlot.name, "(" + described(path) + ")");
    }
    return original<int(__cdecl *)(const wchar_t *, int, int, int)>(wsopenSlot)(path, flags, sharing,
                                                                                permission);
}

// The C runtime's.
Slot fopenSlot{"fopen", Row::Files};
Slot wfopenSlot{"_wfopen", Row::Files};
Slot fopenSSlot{"fopen_s", Row::Files};
Slot wfopenSSlot{"_wfopen_s", Row::Files};
// freopen closes the stream it is given and opens a file in its place, so redirecting a standard
// stream also counts as opening a file.
Slot freopenSlot{"freopen", Row::Files};
Slot wfreopenSlot{"_wfreopen", Row::Files};
Slot fsopenSlot{"_fsopen", Row::Files};
Slot wfsopenSlot{"_wfsopen", Row::Files};
Slot creatSlot{"_creat", Row::Files};
Slot wcreatSlot{"_wcreat", Row::Files};
// Gives two descriptors and no name in the file system; the Files row covers pipes as well as
// files.
Slot pipeSlot{"_pipe", Row::Files};
// Takes no path, yet it creates a file, which the runtime removes again when the stream is closed.
Slot tmpfileSlot{"tmpfile", Row::Files};
// From here to _wrmdir the functions open nothing; they count because they remove, rename or
// create names.
Slot removeSlot{"remove", Row::Files};
Slot wremoveSlot{"_wremove", Row::Files};
Slot renameSlot{"rename", Row::Files};
Slot wrenameSlot{"_wrename", Row::Files};
Slot unlinkSlot{"_unlink", Row::Files};
Slot wunlinkSlot{"_wunlink", Row::Files};
Slot mkdirSlot{"_mkdir", Row::Files};
Slot wmkdirSlot{"_wmkdir", Row::Files};
Slot rmdirSlot{"_rmdir", Row::Files};
Slot wrmdirSlot{"_wrmdir", Row::Files};

// The system's.
Slot createFileASlot{"CreateFileA", Row::Files};
Slot createFileWSlot{"CreateFileW", Row::Files};
// CreateFile2 exists only with a wide path, so it has one slot where CreateFile has two.
Slot createFile2Slot{"CreateFile2", Row::Files};
Slot openFileSlot{"OpenFile", Row::Files};
Slot lopenSlot{"_lopen", Row::Files};
Slot lcreatSlot{"_lcreat", Row::Files};
// An anonymous pipe has no name argument, hence no narrow and wide forms, unlike the named pipes
// below.
Slot createPipeSlot{"CreatePipe", Row::Files};
Slot createNamedPipeASlot{"CreateNamedPipeA", Row::Files};
Slot createNamedPipeWSlot{"CreateNamedPipeW", Row::Files};
Slot deleteFileASlot{"DeleteFileA", Row::Files};
Slot deleteFileWSlot{"DeleteFileW", Row::Files};
Slot moveFileASlot{"MoveFileA", Row::Files};
Slot moveFileWSlot{"MoveFileW", Row::Files};
Slot moveFileExASlot{"MoveFileExA", Row::Files};
Slot moveFileExWSlot{"MoveFileExW", Row::Files};
// Copying opens one file and creates another inside the system, so a single call is noted for
// both.
Slot copyFileASlot{"CopyFileA", Row::Files};
Slot copyFileWSlot{"CopyFileW", Row::Files};
Slot createDirectoryASlot{"CreateDirectoryA", Row::Files};
Slot createDirectoryWSlot{"CreateDirectoryW", Row::Files};
Slot removeDirectoryASlot{"RemoveDirectoryA", Row::Files};
Slot removeDirectoryWSlot{"RemoveDirectoryW", Row::Files};
// Loading a further library falls under the Files row, whose description names libraries beside
// files, sockets, pipes and devices.
Slot loadLibraryASlot{"LoadLibraryA", Row::Files};
Slot loadLibraryWSlot{"LoadLibraryW", Row::Files};
Slot loadLibraryExASlot{"LoadLibraryExA", Row::Files};
Slot loadLibraryExWSlot{"LoadLibraryExW", Row::Files};
// Sockets (ws2_32), by their types alone: winsock2.h cannot come after
// windows.h.
Slot socketSlot{"socket", Row::Files};
// The narrow and wide forms differ in the protocol information they point to; files() gives both
// the same type, with that pointer as void *.
Slot wsaSocketASlot{"WSASocketA", Row::Files};
Slot wsaSocketWSlot{"WSASocketW", Row::Files};

}  // namespace

// The four variadic open functions come with their own wrappers, paired with their slots through
// casts the compiler cannot check. The others need only a slot and a type, with runtime for the C
// runtime and system for Windows. The socket types are spelled out from plain Windows types:
// UINT_PTR is what SOCKET stands for, and unsigned takes the place of the group argument. They
// must keep the size and order of the real parameters, as no header is included here to check them
// against. A new function needs both a slot above and an entry in this list.
std::vector<Replacement> files() {
    return {
        {&openSlot, reinterpret_cast<void *>(&observedOpen)},
        {&wopenSlot, reinterpret_cast<void *>(&observedWopen)},
        {&sopenSlot, reinterpret_cast<void *>(&observedSopen)},
        {&wsopenSlot, reinterpret_cast<void *>(&observedWsopen)},
        runtime<fopenSlot>(none<decltype(::fopen)>),
        runtime<wfopenSlot>(none<decltype(::_wfopen)>),
        runtime<fopenSSlot>(none<decltype(::fopen_s)>),
        runtime<wfopenSSlot>(none<decltype(::_wfopen_s)>),
        runtime<freopenSlot>(none<decltype(::freopen)>),
        runtime<wfreopenSlot>(none<decltype(::_wfreopen)>),
        runtime<fsopenSlot>(none<decltype(::_fsopen)>),
        runtime<wfsopenSlot>(none<decltype(::_wfsopen)>),
        runtime<creatSlot>(none<decltype(::_creat)>),
        runtime<wcreatSlot>(none<decltype(::_wcreat)>),
        runtime<pipeSlot>(none<decltype(::_pipe)>),
        runtime<tmpfileSlot>(none<decltype(::tmpfile)>),
        runtime<removeSlot>(none<decltype(::remove)>),
        runtime<wremoveSlot>(none<decltype(::_wremove)>),
        runtime<renameSlot>(none<decltype(::rename)>),
        runtime<wrenameSlot>(none<decltype(::_wrename)>),
        runtime<unlinkSlot>(none<decltype(::_unlink)>),
        runtime<wunlinkSlot>(none<decltype(::_wunlink)>),
        runtime<mkdirSlot>(none<decltype(::_mkdir)>),
        runtime<wmkdirSlot>(none<decltype(::_wmkdir)>),
        runtime<rmdirSlot>(none<decltype(::_rmdir)>),
        runtime<wrmdirSlot>(none<decltype(::_wrmdir)>),
        system<createFileASlot>(none<decltype(::CreateFileA)>),
        system<createFileWSlot>(none<decltype(::CreateFileW)>),
        system<createFile2Slot>(none<decltype(::CreateFile2)>),
        system<openFileSlot>(none<decltype(::OpenFile)>),
        system<lopenSlot>(none<decltype(::_lopen)>),
        system<lcreatSlot>(none<decltype(::_lcreat)>),
        system<createPipeSlot>(none<decltype(::CreatePipe)>),
        system<createNamedPipeASlot>(none<decltype(::CreateNamedPipeA)>),
        system<createNamedPipeWSlot>(none<decltype(::CreateNamedPipeW)>),
        system<deleteFileASlot>(none<decltype(::DeleteFileA)>),
        system<deleteFileWSlot>(none<decltype(::DeleteFileW)>),
        system<moveFileASlot>(none<decltype(::MoveFileA)>),
        system<moveFileWSlot>(none<decltype(::MoveFileW)>),
        system<moveFileExASlot>(none<decltype(::MoveFileExA)>),
        system<moveFileExWSlot>(none<decltype(::MoveFileExW)>),
        system<copyFileASlot>(none<decltype(::CopyFileA)>),
        system<copyFileWSlot>(none<decltype(::CopyFileW)>),
        system<createDirectoryASlot>(none<decltype(::CreateDirectoryA)>),
        system<createDirectoryWSlot>(none<decltype(::CreateDirectoryW)>),
        system<removeDirectoryASlot>(none<decltype(::RemoveDirectoryA)>),
        system<removeDirectoryWSlot>(none<decltype(::RemoveDirectoryW)>),
        system<loadLibraryASlot>(none<decltype(::LoadLibraryA)>),
        system<loadLibraryWSlot>(none<decltype(::LoadLibraryW)>),
        system<loadLibraryExASlot>(none<decltype(::LoadLibraryExA)>),
        system<loadLibraryExWSlot>(none<decltype(::LoadLibraryExW)>),
        system<socketSlot>(none<UINT_PTR WINAPI(int, int, int)>),
        system<wsaSocketASlot>(none<UINT_PTR WINAPI(int, int, int, void *, unsigned, DWORD)>),
        system<wsaSocketWSlot>(none<UINT_PTR WINAPI(int, int, int, void *, unsigned, DWORD)>),
    };
}

}  // namespace dorvelnix::observers::replaced
