// Loads a Windows extension module the way the host's runtime does and calls
// its PyInit_<name>, where <name> is the file name up to its first dot:
//   load_module <module file>
// python312.dll is found beside this program, as the runtime's DLL is found
// beside python.exe. Under wine, an import that nothing provides is only
// warned about ("No implementation for"); the test that runs this program
// treats that warning as a failure.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_module <module file>\n");
        return 2;
    }
    // The runtime loads an extension by its full path, with the folders of
    // the program and of the module searched for the module's DLLs.
    char full_path[MAX_PATH];
    DWORD length = GetFullPathNameA(argv[1], MAX_PATH, full_path, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        std::fprintf(stderr, "no full path for %s\n", argv[1]);
        return 1;
    }
    HMODULE module = LoadLibraryExA(full_path, nullptr,
                                    LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    if (module == nullptr) {
        std::fprintf(stderr, "%s does not load: error %lu\n", full_path, GetLastError());
        return 1;
    }

    std::string file = full_path;
    file = file.substr(file.find_last_of('\\') + 1);
    std::string entry = "PyInit_" + file.substr(0, file.find('.'));
    FARPROC found = GetProcAddress(module, entry.c_str());
    if (found == nullptr) {
        std::fprintf(stderr, "%s has no %s\n", full_path, entry.c_str());
        return 1;
    }
    // Through the generic function type, which converts to any other.
    auto init = reinterpret_cast<void* (*)()>(reinterpret_cast<void (*)()>(found));
    if (init() == nullptr) {
        std::fprintf(stderr, "%s gave no module definition\n", entry.c_str());
        return 1;
    }
    std::printf("%s: %s gave its module definition\n", file.c_str(), entry.c_str());
    return 0;
}
