// A text file read and replaced as the runtime's text files are, and held
// locked from the reading to the replacing.
//
// The rule over the lock, the copy and the journal: the installer is never
// worse than a plain rewrite of the page, so a guard that cannot be had
// steps aside to the rewrite in place, and only what a plain rewrite meets
// too (or a lock held past its bound) is reported.
//
// The text is what open(path).read() gives (the default encoding, every
// line end read as a line feed), held as a list of runs of whole lines, each
// in the narrowest width its own characters need; the new text goes back as
// open(path, "w").write() would put it (the same encoding, the platform's
// line ends). While one TextFile is open, others on the same file wait, in
// this process or another, so that insertions made at the same time all
// land; but never for longer than lock_wait: a load that waited that long
// writes nothing. Only where the runtime or the file system has no locks is
// the file edited unlocked. The path is resolved once; the file locked, read
// and replaced is the one it named then, and an edit starts again when the
// path names another file while it runs.
#pragma once

#include "file_lock.hpp"
#include "file_site.hpp"
#include "python_calls.hpp"
#include "python_refs.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace velmora::installer {

// How long a load waits for another's lock before it gives up, unwritten.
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
    using Deadline = FileLock::Deadline;

    // Opens the file at `path` (a str or bytes path), waits for its lock
    // until `deadline` and reads its text. Nothing when the path named
    // another file once the lock was held: the caller starts again. Refuses
    // what open(path) would refuse, with its error, and a file whose lock
    // another load held until the deadline. Before the reading, a rewrite in
    // place that a killed load left cut short is finished from its journal,
    // and a load that holds the lock removes the copies that killed loads
    // left beside the file.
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
    // the file is rewritten in place, guarded by its journal where one can be
    // written (journal.hpp). A file this process may not write is refused as
    // a rewrite in place would be.
    [[nodiscard]] bool replace(const std::vector<TextRun>& runs);

    // Lets the lock go and closes the file, reporting a failure to close.
    void close();

private:
    explicit TextFile(FileSite site) : m_site(std::move(site)) {}

    [[nodiscard]] bool open_current(Deadline deadline);
    [[nodiscard]] bool take_identity();
    [[nodiscard]] bool still_named() const;
    void read_text(python::BorrowedRef reader);
    [[nodiscard]] python::OwnedRef encoded(const std::vector<TextRun>& runs) const;
    void write_through_path(python::BorrowedRef content);

    FileSite m_site;
    // The descriptor of a regular file; empty for anything else (a FIFO, a
    // device), which is read and written as open() does.
    python::OwnedRef m_fd;
    FileLock m_lock;
    // Whether the file's identity (device and inode) tells it apart, as
    // some file systems cannot: where not, the resolved path alone does.
    bool m_has_identity = false;
    // Whether the new text is in the file: a failure after that says so.
    bool m_replaced = false;
    // Why the file may not be written, when it could only be read.
    std::optional<python::PendingError> m_write_refused;
    python::OwnedRef m_runs;
    python::OwnedRef m_encoding;
};

// Runs `edit` on the file at `path`, opened and locked, and closes it
// whatever `edit` does. `edit` gives back false when the file's replace()
// did, and the edit starts again on the file the path names now. An OSError
// on the way is reported about `path`, whichever file beside it failed.
template <typename Edit>
void edit_text_file(python::BorrowedRef path, Edit&& edit) {
    const TextFile::Deadline deadline = std::chrono::steady_clock::now() + lock_wait;
    naming_the_page(path, [&] {
        for (int attempt = 0; attempt < most_attempts; ++attempt) {
            std::optional<TextFile> file = TextFile::open(path, deadline);
            if (file && edit(*file)) {
                file->close();
                return;
            }
        }
        throw Error(Error::Kind::runtime,
                    python::repr(path) + " kept changing while it was edited; nothing was written");
    });
}

}  // namespace velmora::installer
