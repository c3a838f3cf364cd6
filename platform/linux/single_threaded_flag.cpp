// The C library's "no second thread yet" flag, as a module-local copy.
//
// The C++ runtime's inline code (reference counts of shared state, its
// locale objects) reads glibc's __libc_single_threaded to skip atomic
// operations while a process has one thread. glibc has it only from 2.32 on,
// so a reference to it would raise the oldest glibc that can load the
// module. This hidden definition satisfies those reads inside the module
// instead. Zero means "other threads may exist": the atomic path is then
// always taken, which is correct in every process, and a host's Python
// runtime may start threads at any time anyway.

// A C library without the flag (musl, the BSDs) gets nothing from this file.
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cppcoreguidelines-avoid-non-const-global-variables)
char __libc_single_threaded = 0;
#endif
