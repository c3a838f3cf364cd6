// All that the installer keeps past one call, for the life of the process.
// Everything else lives in the locals of one call.
#pragma once

#include <type_traits>

#include "names.hpp"
#include "signature.hpp"
#include "single_load.hpp"

namespace velmora::installer {

// Made once, by the load, under the interpreter lock: interned names are
// immortal in this runtime, so tables made per call would only cost the
// lookups again.
struct Tables {
    const Names names{};
    // The parameters of the three operations, as the binder takes them.
    const python::Signature<3> add_code_after_line{"add_code_after_line", "file_path", "code_to_add",
                                                   "target_line"};
    const python::Signature<3> add_code_after_two_lines{"add_code_after_two_lines", "file_path", "code_to_add",
                                                        "target_line"};
    const python::Signature<3> add_code_after_three_lines{"add_code_after_three_lines", "file_path",
                                                          "code_to_add", "target_line"};
};

struct InstallerState {
    // The module as first loaded: the runtime keeps a loaded module for the
    // process, and an import of it again must get that one back and insert
    // nothing more.
    python::SingleLoad loaded;
    python::LoadTables<Tables> tables;
};

// Nothing to tear down when the process ends, while the runtime may still
// run: what the state holds, it holds for good.
static_assert(std::is_trivially_destructible_v<InstallerState>);

// The state of this process. Its creation calls nothing of the runtime, so
// the create slot may reach it before anything can fail.
inline InstallerState& state() noexcept {
    static InstallerState held;
    return held;
}

// Makes the tables, at load, where a failure fails the import.
inline void make_tables() { state().tables.make(); }

// The tables, once the load has made them.
inline const Tables& tables() noexcept { return state().tables.get(); }
inline const Names& names() noexcept { return tables().names; }

}  // namespace velmora::installer
