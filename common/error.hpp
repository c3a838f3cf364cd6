// The project's own errors: a kind and a message, free of any Python types.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Pure C++ code reports a failure by throwing Error. The Python boundary
// (python_refs.hpp) turns it into the Python exception of the same kind.
class Error : public std::runtime_error {
public:
    enum class Kind { type, value, overflow, zero_division, import };

    Error(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace velmora
