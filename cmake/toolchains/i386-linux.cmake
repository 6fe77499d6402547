# 32-bit x86 Linux (4-byte pointers) on a 64-bit Debian machine, with the
# multilib compilers (g++-multilib; clang uses the same libraries). The
# compilers are the preset's or the caller's choice; this file only makes
# every compile and link 32-bit. The binaries run natively.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
