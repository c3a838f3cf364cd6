// All that the installer keeps past one call, for the life of the process.
// Everything else lives in the locals of one call.
#pragma once

#include "names.hpp"
#include "signature.hpp"
#include "single_load.hpp"

namespace velmora::installer {

struct InstallerState {
    // Made once at first use: interned names are immortal in this runtime,
    // so a table made per call would only cost the lookups again.
    const Names names{};
    // The parameters of the three operations, as the binder takes them.
    const python::Signature<3> add_code_after_line{"add_code_after_line", "file_path", "code_to_add",
                                                   "target_line"};
    const python::Signature<3> add_code_after_two_lines{"add_code_after_two_lines", "file_path", "code_to_add",
                                                        "target_line"};
    const python::Signature<3> add_code_after_three_lines{"add_code_after_three_lines", "file_path",
                                                          "code_to_add", "target_line"};
    // The module as first loaded: the runtime keeps a loaded module for the
    // process, and an import of it again must get that one back and insert
    // nothing more.
    python::SingleLoad loaded;
};

// Made at first use, on the thread that loads the module, under the
// interpreter lock.
inline InstallerState& state() {
    static InstallerState held;
    return held;
}

inline const Names& names() { return state().names; }

}  // namespace velmora::installer
