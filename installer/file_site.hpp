// Where a text file lives, and the runtime's modules that reach it, resolved
// once per edit; with the few file calls that the lock, the copy and the
// journal share.
#pragma once

#include "python_calls.hpp"
#include "python_refs.hpp"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <utility>

namespace velmora::installer {

// Files are read and copied in parts of this many bytes (and text in runs of
// this many characters), so that no step holds a second copy of the whole
// text besides the one it makes.
inline constexpr Py_ssize_t part_length = Py_ssize_t{1} << 16;

// What one runtime call gave: its result, or the error of the family asked
// for that it failed with. Any other failure goes on.
using Outcome = python::Attempt;
using python::attempt;

// Whether an OSError carries one of the errno codes named, those that this
// platform has.
bool has_errno(const python::PendingError& error, std::initializer_list<const python::Name*> codes);

// Sleeps with the interpreter let go; Ctrl+C ends the wait.
void pause_for(std::chrono::milliseconds pause);

// Windows' scanners, indexers and sync tools hold a file open for a moment,
// and opening, removing or renaming it fails meanwhile with a sharing
// violation or "access denied". Such a call is tried again after pauses
// that double from the first to the last, about 1.3 s in all.
inline constexpr std::chrono::milliseconds first_brief_lock_pause{10};
inline constexpr std::chrono::milliseconds last_brief_lock_pause{640};

struct FileSite {
    python::OwnedRef os;
    python::OwnedRef os_path;
    python::OwnedRef stat;
    python::OwnedRef io;
    // The path as the caller gave it, which every error names.
    python::OwnedRef path;
    // The path resolved once, and its folder and file name.
    python::OwnedRef target;
    python::OwnedRef folder;
    python::OwnedRef name;
    // Whether files follow Windows' rules, where a file open elsewhere may
    // refuse to be opened, removed or renamed for a moment.
    bool brief_locks = false;

    static FileSite of(python::BorrowedRef path);

    // The path of `entry` in the file's folder.
    [[nodiscard]] python::OwnedRef beside(python::BorrowedRef entry) const;
    // "." + the file's name + `suffix` (ASCII), a str or bytes as the name is:
    // the name of a copy or of the journal beside it.
    [[nodiscard]] python::OwnedRef hidden_name(const char* suffix) const;
    // Flags for os.open, those of `names` that the platform has, in binary
    // mode where it has a text mode.
    [[nodiscard]] python::OwnedRef flags(std::initializer_list<const python::Name*> names) const;
    [[nodiscard]] bool is_regular(python::BorrowedRef status) const;
    [[nodiscard]] Py_ssize_t size_of(python::BorrowedRef fd) const;
    void seek(python::BorrowedRef fd, Py_ssize_t offset) const;
    // content (a buffer) written whole at the current position of `fd`;
    // `written`, where given, counts the bytes of it that went out, and
    // keeps that count when a later part then fails.
    void write_all(python::BorrowedRef fd, python::BorrowedRef content, Py_ssize_t* written = nullptr) const;
    // Up to `size` bytes of `fd` from `offset`, fewer only at its end.
    [[nodiscard]] python::OwnedRef read_at(python::BorrowedRef fd, Py_ssize_t offset, Py_ssize_t size) const;
    // call(), an open, removal or rename of a file beside the page or of the
    // page itself, with Windows' brief locks waited out.
    template <typename Call>
    python::OwnedRef waiting_out_brief_locks(Call&& call) const {
        for (auto pause = first_brief_lock_pause;; pause *= 2) {
            Outcome outcome = attempt(PyExc_PermissionError, call);
            if (!outcome.error) {
                return std::move(outcome.value);
            }
            if (!brief_locks || pause > last_brief_lock_pause) {
                outcome.error->rethrow();
            }
            pause_for(pause);
        }
    }
    // os.open(file, open_flags[, mode]), with Windows' brief locks waited out.
    [[nodiscard]] python::OwnedRef open(python::BorrowedRef file, python::BorrowedRef open_flags,
                                        python::BorrowedRef mode = {}) const;
    // Removes `entry`, a path beside the page, a folder too; false, with
    // nothing removed, where the loader may not.
    [[nodiscard]] bool remove(python::BorrowedRef entry, bool is_folder) const;
    // Syncs the folder, so that a rename in it outlives a crash. Where
    // folders cannot be opened (Windows), the rename is left as it is.
    void sync_folder() const;

    // Raises `error`, an OSError met on the way, as one about the file at
    // the caller's path, its text followed by `clause`: a report names the
    // page, never a copy or a journal beside it.
    [[noreturn]] void raise_about_page(python::PendingError error, const char* clause) const;
};

// Raises `error` again; an OSError that names no file, or another file than
// `path`, as one about `path`.
void name_the_page(python::PendingError error, python::BorrowedRef path);

// Runs `body`, its OSErrors told about `path` (name_the_page).
template <typename Body>
void naming_the_page(python::BorrowedRef path, Body&& body) {
    std::optional<python::PendingError> failed = python::failure_of_type(PyExc_OSError, std::forward<Body>(body));
    if (failed) {
        name_the_page(std::move(*failed), path);
    }
}

}  // namespace velmora::installer
