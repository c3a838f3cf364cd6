/* The CPython 3.12 configuration of a Windows x64 host, for extension modules
 * cross-built with mingw-w64 GCC against the host's python312.dll.
 *
 * Written for this project from the documented facts of that platform, and
 * only those that the public 3.12 headers consult: the LLP64 data model
 * (64-bit pointers, size_t and Py_ssize_t, 32-bit long, 16-bit wchar_t),
 * little-endian IEEE 754 doubles, Windows threads, the runtime as a DLL
 * whose API is imported, and a release runtime. python_abi_check.cpp checks
 * every size given here against the compiler, and the object layouts that
 * the modules read inline against the ones python312.dll uses.
 */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__x86_64__)
#error "This pyconfig.h describes Windows x64 only"
#endif

/* The platform: Windows, 64-bit, with its native threads. */
#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS

/* The runtime is python312.dll: every PyAPI_FUNC and PyAPI_DATA is imported
 * from it (__declspec(dllimport)), and PyMODINIT_FUNC is exported. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* A release runtime: its objects carry no debug fields, whatever _DEBUG a
 * build of the modules may set. */
#if defined(Py_DEBUG) || defined(Py_REF_DEBUG) || defined(Py_TRACE_REFS)
#error "python312.dll is a release build; a debug runtime has another object layout"
#endif

/* LLP64 */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_FPOS_T 8
#define ALIGNOF_SIZE_T 8
#define ALIGNOF_LONG 4

/* wchar_t is a 16-bit unsigned type (UTF-16), declared in <wchar.h>. */
#define SIZEOF_WCHAR_T 2
#define HAVE_WCHAR_H 1
#define HAVE_USABLE_WCHAR_T 1

/* x86-64: little-endian IEEE 754 doubles. WORDS_BIGENDIAN stays undefined. */
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* Headers of the C runtime that the Python headers include when present.
 * <unistd.h> is not among them on Windows (MS_WINDOWS leaves it out). */
#define HAVE_STDDEF_H 1
#define HAVE_SYS_STAT_H 1

/* The object allocator of the release runtime. */
#define WITH_PYMALLOC 1

#endif /* Py_CONFIG_H */
