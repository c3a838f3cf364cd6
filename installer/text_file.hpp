// A text file read and replaced as the runtime's text files are, and held
// locked from the reading to the replacing.
//
// The text is what open(path).read() gives (the default encoding, every
// line end read as a line feed), held as a list of runs of whole lines, each
// in the narrowest width its own characters need; the new text goes back as
// open(path, "w").write() would put it (the same encoding, the platform's
// line ends). While one TextFile is open, others on the same file wait, in
// this process or another, so that insertions made at the same time all
// land; but never for longer than lock_wait: then the file is taken unlocked,
// as on a file system without locks. The path is resolved once; the file
// locked, read and replaced is the one it named then, and an edit starts
// again when the path names another file while it runs.
#pragma once

#include "python_calls.hpp"
#include "python_refs.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace velmora::installer {

// How long a load waits for another's lock before it goes on without it.
inline constexpr std::chrono::seconds lock_wait{10};

// How often an edit starts again because the path named another file, each
// time after another insertion replaced it, before it gives up.
inline constexpr int most_attempts = 1000;

// A run of the new text: text[start, end) of a str, or, with no end, an
// object written whole, which the runtime's text writer takes or refuses.
struct TextRun {
    python::BorrowedRef text;
    Py_ssize_t start = 0;
    std::optional<Py_ssize_t> end;
};

class TextFile {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Opens the file at `path` (a str or bytes path), waits for its lock
    // until `deadline` and reads its text. Nothing when the path named
    // another file once the lock was held: the caller starts again. Refuses
    // what open(path) would refuse, with its error. A load that holds the
    // lock removes the copies that loads killed while writing left beside
    // the file.
    static std::optional<TextFile> open(python::BorrowedRef path, Deadline deadline);

    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    TextFile(TextFile&&) noexcept = default;
    TextFile& operator=(TextFile&&) noexcept = delete;
    // Lets the lock go and closes the file on every path that did not
    // close() it, keeping the error in flight.
    ~TextFile();

    // The text as a list of str runs, each ending with a line feed but the
    // last, which may lack one; an empty text has none.
    [[nodiscard]] python::BorrowedRef runs() const noexcept { return m_runs; }

    // Writes `runs` one after another as the file's new text, and drops the
    // text read; false, with nothing written, when the path names another
    // file now. The whole new text is encoded first, so that text the
    // encoding refuses leaves the file untouched. A regular file with one
    // link takes the new text through a copy beside it that replaces it in
    // one rename, when the copy can have its owner, group, permission bits
    // and extended attributes; otherwise, or when the copy cannot be made,
    // the file is rewritten in place and synced, after a journal of the new
    // text where the lock is held and the folder may be written. A file this
    // process may not write is refused as a rewrite in place would be.
    [[nodiscard]] bool replace(const std::vector<TextRun>& runs);

    // Lets the lock go and closes the file, reporting a failure to close.
    void close();

private:
    TextFile() = default;

    [[nodiscard]] bool open_current(python::BorrowedRef path, Deadline deadline);
    [[nodiscard]] bool still_named() const;
    void lock_until(Deadline deadline);
    void unlock() noexcept;
    void remove_left_copies() const;
    void read_text(python::BorrowedRef reader);
    [[nodiscard]] python::OwnedRef encoded(const std::vector<TextRun>& runs) const;
    [[nodiscard]] bool replace_through_copy(python::BorrowedRef content);
    void write_in_place(python::BorrowedRef content);
    void rewrite(python::BorrowedRef content);
    [[nodiscard]] python::OwnedRef write_journal(python::BorrowedRef content);
    void remove_journal(python::BorrowedRef journal) const;
    void finish_interrupted_rewrite();
    void write_through_path(python::BorrowedRef content);

    // Held from the opening, so that letting the file go needs no import.
    python::OwnedRef m_os;
    python::OwnedRef m_path;
    // The path resolved once: the file locked, read and replaced.
    python::OwnedRef m_target;
    // The descriptor of a regular file; empty for anything else (a FIFO, a
    // device), which is read and written as open() does.
    python::OwnedRef m_fd;
    // The module that holds the lock (fcntl or msvcrt), while it is held.
    python::OwnedRef m_lock;
    // Why the file may not be written, when it could only be read.
    std::optional<python::PendingError> m_write_refused;
    python::OwnedRef m_runs;
    python::OwnedRef m_encoding;
};

// Runs `edit` on the file at `path`, opened and locked, and closes it
// whatever `edit` does. `edit` gives back false when the file's replace()
// did, and the edit starts again on the file the path names now.
template <typename Edit>
void edit_text_file(python::BorrowedRef path, Edit&& edit) {
    const TextFile::Deadline deadline = std::chrono::steady_clock::now() + lock_wait;
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        std::optional<TextFile> file = TextFile::open(path, deadline);
        if (file && edit(*file)) {
            file->close();
            return;
        }
    }
    throw Error(Error::Kind::runtime, python::repr(path) + " kept changing while it was edited; nothing was written");
}

}  // namespace velmora::installer
