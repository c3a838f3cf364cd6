// The lock that keeps loads of the same page apart, in this process or
// another, from the reading of the page to its replacing.
#pragma once

#include "file_site.hpp"

#include <chrono>

namespace velmora::installer {

class FileLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    enum class Taken {
        held,      // this load holds it
        no_locks,  // the runtime or the file system has no locks: go on unlocked
        busy,      // another load held it until the deadline: write nothing
    };

    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;
    ~FileLock() = default;

    // Waits for the exclusive lock of `fd` until `deadline`.
    Taken take(const FileSite& site, python::BorrowedRef fd, Deadline deadline);
    [[nodiscard]] bool held() const noexcept { return static_cast<bool>(m_locker); }
    // Lets the lock go, if held; what that meets is dropped. On a thread that
    // the runtime is ending at exit, the lock is left to the process's exit.
    void release(const FileSite& site, python::BorrowedRef fd) noexcept;

private:
    // The module that holds the lock (fcntl or msvcrt), while it is held.
    python::OwnedRef m_locker;
};

}  // namespace velmora::installer
