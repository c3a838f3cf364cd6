// A text file read and replaced as the runtime's text files are, and held
// locked from the reading to the replacing.
//
// The text is what open(path).read() gives (the default encoding, every
// line end read as a line feed), held as a list of runs of whole lines, each
// in the narrowest width its own characters need; the new text goes back as
// open(path, "w").write() would put it (the same encoding, the platform's
// line ends). While one TextFile is open, others on the same file wait, in
// this process or another, so that insertions made at the same time all
// land. The replacing keeps the file the one the user had: see replace().
#pragma once

#include "python_refs.hpp"

#include <optional>
#include <vector>

namespace velmora::installer {

// A run of the new text: text[start, end) of a str, or, with no end, an
// object written whole, which the runtime's text writer takes or refuses.
struct TextRun {
    python::BorrowedRef text;
    Py_ssize_t start = 0;
    std::optional<Py_ssize_t> end;
};

class TextFile {
public:
    // Opens the file at `path` (a str or bytes path), waits for its lock and
    // reads its text. Refuses what open(path) would refuse, with its error.
    static TextFile open(python::BorrowedRef path);

    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    TextFile(TextFile&&) noexcept = default;
    TextFile& operator=(TextFile&&) noexcept = default;
    ~TextFile() = default;

    // The text as a list of str runs, each ending with a line feed but the
    // last, which may lack one; an empty text has none.
    [[nodiscard]] python::BorrowedRef runs() const noexcept { return m_runs; }

    // Writes `runs` one after another as the file's new text, and drops the
    // text read. The whole new text is encoded first, so that text the
    // encoding refuses leaves the file untouched. A regular file with one
    // link takes the new text through a copy beside it that replaces it in
    // one rename, when the copy can have its owner, group, permission bits
    // and extended attributes; otherwise, or when the copy cannot be made,
    // the file is rewritten in place. A file this process may not write is
    // refused as a rewrite in place would be.
    void replace(const std::vector<TextRun>& runs);

    // Releases the lock and the file. Runs once, also after a failure.
    void close();

private:
    TextFile() = default;

    void read_text(python::BorrowedRef reader);
    [[nodiscard]] python::OwnedRef encoded(const std::vector<TextRun>& runs) const;
    [[nodiscard]] bool replace_through_copy(python::BorrowedRef content);
    void write_in_place(python::BorrowedRef content);
    void write_through_path(python::BorrowedRef content);

    python::OwnedRef m_path;
    // The locked descriptor of a regular file; empty for anything else
    // (a FIFO, a device), which is read and written as open() does.
    python::OwnedRef m_fd;
    // Why the file may not be written, when it could only be read.
    std::optional<python::PendingError> m_write_refused;
    python::OwnedRef m_runs;
    python::OwnedRef m_encoding;
};

// Runs `edit` on the file at `path`, opened and locked, and closes it
// whatever `edit` does.
template <typename Edit>
void edit_text_file(python::BorrowedRef path, Edit&& edit) {
    TextFile file = TextFile::open(path);
    python::on_failure([&] { std::forward<Edit>(edit)(file); }, [&] { file.close(); });
    file.close();
}

}  // namespace velmora::installer
