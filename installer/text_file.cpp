// Reading and replacing a text file through the runtime's own os, io and
// stat modules, so that nothing here depends on the platform. The lock
// (file_lock.hpp), the copy that replaces the file (page_copy.hpp) and the
// journal of a rewrite in place (journal.hpp) each have their own unit.
#include "text_file.hpp"

#include "journal.hpp"
#include "page_copy.hpp"
#include "python_calls.hpp"
#include "state.hpp"

#include <algorithm>
#include <utility>

namespace velmora::installer {

namespace {

using python::attribute;
using python::BorrowedRef;
using python::call_method;
using python::call_method_with_keyword;
using python::OwnedRef;
using python::truth;

// Whether the status has an identity to tell files apart by: some file
// systems give every file the inode 0.
bool has_identity(BorrowedRef status) { return truth(attribute(status, names().st_ino)); }

}  // namespace

std::optional<TextFile> TextFile::open(BorrowedRef path, Deadline deadline) {
    TextFile file(FileSite::of(path));
    if (!file.open_current(deadline)) {
        return std::nullopt;
    }
    const FileSite& site = file.m_site;
    if (!file.m_fd) {
        // Anything but a regular file (a FIFO, a device) is read as open()
        // reads it.
        OwnedRef reader = call_method(site.io, names().open, path);
        python::on_failure([&] { file.read_text(reader); }, [&] { call_method(reader, names().close); });
        call_method(reader, names().close);
        return file;
    }
    // From the start: the lock and a journal move the position.
    site.seek(file.m_fd, 0);
    OwnedRef read_mode = python::text("r");
    OwnedRef reader =
        call_method_with_keyword(site.io, names().open, {file.m_fd, read_mode}, names().closefd, BorrowedRef(Py_False));
    file.read_text(reader);
    return file;
}

// Opens the file, locks it and takes its identity: false when the path no
// longer names the file locked.
bool TextFile::open_current(Deadline deadline) {
    const FileSite& site = m_site;
    // Opening a FIFO for both reading and writing would wait for ever for its
    // end, and may end a reader's: only a regular file is opened here.
    OwnedRef status = call_method(site.os, names().stat, site.path);
    if (!site.is_regular(status)) {
        return true;
    }
    // A file that this process may read but not write still takes part in
    // the lock; the write is refused later as a rewrite would be.
    Outcome opened = attempt(PyExc_OSError, [&] { return site.open(site.path, site.flags({&names().o_rdwr})); });
    if (opened.error) {
        m_write_refused = std::move(opened.error);
        opened.value = site.open(site.path, site.flags({&names().o_rdonly}));
    }
    m_fd = std::move(opened.value);
    if (!take_identity()) {
        return false;
    }
    // The file may have been replaced, by the insertion that held the lock
    // before, while this one waited on it: then it waits again on the file
    // there now.
    const FileLock::Taken taken = m_lock.take(site, m_fd, deadline);
    if (taken == FileLock::Taken::busy) {
        throw Error(Error::Kind::runtime,
                    python::repr(site.path) + " is locked by another load that is editing it; nothing was written");
    }
    if (!still_named()) {
        return false;
    }
    if (!m_write_refused) {
        finish_interrupted_rewrite(site, m_fd);
    }
    if (m_lock.held()) {
        remove_left_copies(site);
    }
    return true;
}

// Where fstat fails or gives no inode, the file system cannot tell files
// apart, and a restart could not change that: the resolved path is all that
// is compared then. Where fstat and stat disagree, a second descriptor tells
// a file system that always does (the same file twice by fstat) from a file
// replaced meanwhile: false then, and the edit starts again.
bool TextFile::take_identity() {
    const FileSite& site = m_site;
    const Outcome held = attempt(PyExc_OSError, [&] { return call_method(site.os, names().fstat, m_fd); });
    const Outcome named = attempt(PyExc_OSError, [&] { return call_method(site.os, names().stat, site.target); });
    if (named.error) {
        return false;  // gone meanwhile
    }
    m_has_identity = !held.error && has_identity(held.value) && has_identity(named.value);
    if (!m_has_identity || truth(call_method(site.os_path, names().samestat, held.value, named.value))) {
        return true;
    }
    const Outcome again = attempt(PyExc_OSError, [&] {
        OwnedRef fd = call_method(site.os, names().open, site.target, site.flags({&names().o_rdonly}));
        OwnedRef status;
        python::on_failure([&] { status = call_method(site.os, names().fstat, fd); },
                           [&] { call_method(site.os, names().close, fd); });
        call_method(site.os, names().close, fd);
        return status;
    });
    if (again.error || !truth(call_method(site.os_path, names().samestat, held.value, again.value))) {
        return false;
    }
    m_has_identity = false;
    return true;
}

// Whether the path still resolves to the same place, and the file there is
// the one open.
bool TextFile::still_named() const {
    const FileSite& site = m_site;
    const Outcome resolved =
        attempt(PyExc_OSError, [&] { return call_method(site.os_path, names().realpath, site.path); });
    if (resolved.error || !python::compare(resolved.value, site.target, Py_EQ)) {
        return false;
    }
    const Outcome at_target = attempt(PyExc_OSError, [&] { return call_method(site.os, names().stat, site.target); });
    if (at_target.error) {
        return false;
    }
    if (!m_has_identity) {
        return true;
    }
    const Outcome held = attempt(PyExc_OSError, [&] { return call_method(site.os, names().fstat, m_fd); });
    if (held.error) {
        return true;  // as where there is no identity: a restart would not help
    }
    return site.is_regular(held.value) &&
           truth(call_method(site.os_path, names().samestat, held.value, at_target.value));
}

// Reads in runs of whole lines, never all at once: that would hold the raw
// bytes, their text and the text with its line ends turned all at one time,
// and one wide character would widen the whole text.
void TextFile::read_text(BorrowedRef reader) {
    m_runs = python::new_list();
    OwnedRef length = python::integer(part_length);
    for (;;) {
        OwnedRef run = call_method(reader, names().read, length);
        const Py_ssize_t size = python::length(run);
        if (size == 0) {
            break;
        }
        if (PyUnicode_READ_CHAR(run.get(), size - 1) != '\n') {
            OwnedRef rest = call_method(reader, names().readline);
            run = python::require(PyUnicode_Concat(run.get(), rest.get()));
        }
        python::append(m_runs, run);
    }
    m_encoding = attribute(reader, names().encoding);
}

// The new text as the bytes that open(path, "w") would write for it: a text
// writer of the same encoding over memory, fed run by run.
OwnedRef TextFile::encoded(const std::vector<TextRun>& runs) const {
    OwnedRef memory = call_method(m_site.io, names().bytes_io);
    OwnedRef writer = call_method(m_site.io, names().text_io_wrapper, memory, m_encoding);
    for (const TextRun& run : runs) {
        if (!run.end) {
            call_method(writer, names().write, run.text);
            continue;
        }
        for (Py_ssize_t start = run.start; start < *run.end; start += part_length) {
            OwnedRef part = python::slice(run.text, start, std::min(start + part_length, *run.end));
            call_method(writer, names().write, part);
        }
    }
    call_method(writer, names().flush);
    // Detached, the writer leaves the memory open for its view.
    call_method(writer, names().detach);
    return call_method(memory, names().getbuffer);
}

bool TextFile::replace(const std::vector<TextRun>& runs) {
    if (m_write_refused) {
        m_write_refused->rethrow();
    }
    OwnedRef content = encoded(runs);
    m_runs = {};
    if (!m_fd) {
        write_through_path(content);
        return true;
    }
    if (!still_named()) {
        return false;
    }
    switch (replace_through_copy(m_site, m_fd, content, [&] { return still_named(); })) {
        case CopyOutcome::replaced: m_replaced = true; return true;
        case CopyOutcome::path_changed: return false;
        case CopyOutcome::refused: break;
    }
    rewrite_in_place(m_site, m_fd, content);
    m_replaced = true;
    return true;
}

// What open(path, "w") does for a file that is not a regular one, without
// ever creating a file.
void TextFile::write_through_path(BorrowedRef content) {
    const FileSite& site = m_site;
    OwnedRef fd = call_method(site.os, names().open, site.path, site.flags({&names().o_wronly, &names().o_trunc}));
    python::on_failure([&] { site.write_all(fd, content); }, [&] { call_method(site.os, names().close, fd); });
    call_method(site.os, names().close, fd);
}

void TextFile::close() {
    m_runs = {};
    m_lock.release(m_site, m_fd);
    if (!m_fd) {
        return;
    }
    OwnedRef fd = std::move(m_fd);
    std::optional<python::PendingError> failed =
        python::failure_of_type(PyExc_OSError, [&] { call_method(m_site.os, names().close, fd); });
    if (failed && m_replaced) {
        m_site.raise_about_page(std::move(*failed), " after the text was inserted");
    }
    if (failed) {
        failed->rethrow();
    }
}

TextFile::~TextFile() {
    if (!m_site.os) {
        return;  // moved from
    }
    m_lock.release(m_site, m_fd);
    if (m_fd) {
        python::clean_up_in_destructor([&] { call_method(m_site.os, names().close, m_fd); });
    }
}

}  // namespace velmora::installer
