// The project's own errors: a kind and a message, free of any Python types.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Pure C++ code, and the modules for errors of their own making, report a
// failure by throwing Error. The Python boundary (python_refs.hpp) raises it
// as the runtime's exception of the same kind. An error that the runtime
// raised stays the runtime's: it is left in flight, never rebuilt as an Error.
class Error : public std::runtime_error {
public:
    enum class Kind { runtime, type, value, overflow, zero_division, import };

    Error(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace velmora
