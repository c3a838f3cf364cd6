// Writing, checking, replaying and removing the journal of a rewrite.
#include "journal.hpp"

#include "journal_format.hpp"
#include "page_copy.hpp"
#include "state.hpp"

#include <algorithm>
#include <string_view>

namespace velmora::installer {

namespace {

using python::attribute;
using python::BorrowedRef;
using python::call_method;
using python::failure_of_type;
using python::OwnedRef;
using python::PendingError;

constexpr auto header_size = static_cast<Py_ssize_t>(journal::header_size);
constexpr auto trailer_size = static_cast<Py_ssize_t>(journal::trailer_size);

OwnedRef journal_path(const FileSite& site) { return site.beside(site.hidden_name(".journal")); }

std::string_view bytes_of(BorrowedRef bytes) {
    return {PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get()))};
}

OwnedRef bytes_from(std::string_view view) {
    return python::require(PyBytes_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size())));
}

OwnedRef size_value(Py_ssize_t size) { return python::require(PyLong_FromSsize_t(size)); }

// The bytes of a buffer (the encoded new text), held for the checksum.
class BufferView {
public:
    explicit BufferView(BorrowedRef object) {
        python::require_status(PyObject_GetBuffer(object.get(), &m_view, PyBUF_SIMPLE));
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    BufferView(BufferView&&) = delete;
    BufferView& operator=(BufferView&&) = delete;
    ~BufferView() { PyBuffer_Release(&m_view); }

    [[nodiscard]] std::string_view bytes() const noexcept {
        return {static_cast<const char*>(m_view.buf), static_cast<std::size_t>(m_view.len)};
    }

private:
    Py_buffer m_view{};
};

// A descriptor closed on every path; what closing it meets is dropped.
class OpenFile {
public:
    OpenFile(const FileSite& site, OwnedRef fd) : m_site(site), m_fd(std::move(fd)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&&) = delete;
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile() {
        python::run_aside([&] { call_method(m_site.os, names().close, m_fd); });
    }

    [[nodiscard]] BorrowedRef fd() const noexcept { return m_fd; }

private:
    const FileSite& m_site;
    OwnedRef m_fd;
};

// Writes `length` bytes of `from` (from `offset`) to `to` at `at`, in parts.
void copy_bytes(const FileSite& site, BorrowedRef from, Py_ssize_t offset, BorrowedRef to, Py_ssize_t at,
                Py_ssize_t length, journal::Checksum* checksum) {
    Py_ssize_t done = 0;
    while (done < length) {
        OwnedRef part = site.read_at(from, offset + done, std::min(part_length, length - done));
        if (python::length(part) == 0) {
            throw Error(Error::Kind::runtime, "a file ended while it was copied");
        }
        if (checksum != nullptr) {
            checksum->add(bytes_of(part));
        }
        site.seek(to, at + done);
        site.write_all(to, part);
        done += python::length(part);
    }
}

// Gives the page, open as `page`, the `length` bytes of the journal from
// `offset` as its whole text, synced.
void write_page_from(const FileSite& site, BorrowedRef page, BorrowedRef journal_fd, Py_ssize_t offset,
                     Py_ssize_t length) {
    copy_bytes(site, journal_fd, offset, page, 0, length, nullptr);
    call_method(site.os, names().ftruncate, page, size_value(length));
    call_method(site.os, names().fsync, page);
}

// Puts the old text of the journal open as `journal_fd` back into the page,
// open as `page`, which a rewrite cut short left as the new text up to byte
// `torn` and the old text (then reserved NULs) from there; synced.
// Invariant: after every step the page is new text up to some byte and old
// text (then reserved NULs) from it, a page the journal is replayed over, so
// that a restore cut short leaves one the next load finishes. Hence new text
// past the old end goes first, by cutting the page to the old length; the
// old text then goes back a part at a time, from the part that holds byte
// `torn` towards the start; the reserved NULs go last.
void put_back_old_text(const FileSite& site, BorrowedRef page, BorrowedRef journal_fd, Py_ssize_t old_length,
                       Py_ssize_t torn) {
    OwnedRef old_size = size_value(old_length);
    if (torn > old_length) {
        call_method(site.os, names().ftruncate, page, old_size);
    }
    if (old_length > 0) {
        for (Py_ssize_t start = std::min(torn, old_length - 1) / part_length * part_length; start >= 0;
             start -= part_length) {
            copy_bytes(site, journal_fd, header_size + start, page, start, std::min(part_length, old_length - start),
                       nullptr);
        }
    }
    call_method(site.os, names().ftruncate, page, old_size);
    call_method(site.os, names().fsync, page);
}

// A journal open as `fd`: its lengths, when its frame and checksum hold.
std::optional<journal::Header> checked_header(const FileSite& site, BorrowedRef fd) {
    const Py_ssize_t size = site.size_of(fd);
    OwnedRef head = site.read_at(fd, 0, header_size);
    std::optional<journal::Header> header =
        journal::decode_header(bytes_of(head), static_cast<std::uint64_t>(size));
    if (!header) {
        return std::nullopt;
    }
    journal::Checksum checksum;
    const Py_ssize_t body_end = size - trailer_size;
    Py_ssize_t at = 0;
    while (at < body_end) {
        OwnedRef part = site.read_at(fd, at, std::min(part_length, body_end - at));
        if (python::length(part) == 0) {
            return std::nullopt;
        }
        checksum.add(bytes_of(part));
        at += python::length(part);
    }
    OwnedRef trailer = site.read_at(fd, body_end, trailer_size);
    const auto expected = checksum.encoded();
    if (bytes_of(trailer) != std::string_view(expected.data(), expected.size())) {
        return std::nullopt;
    }
    return header;
}

// Whether the page, open as `page`, is one that the rewrite of the journal
// open as `fd`, cut short, could have left.
bool page_left_by(const FileSite& site, BorrowedRef page, BorrowedRef fd, journal::Header header) {
    const Py_ssize_t page_length = site.size_of(page);
    const auto old_length = static_cast<Py_ssize_t>(header.old_length);
    const auto new_length = static_cast<Py_ssize_t>(header.new_length);
    journal::TornPage check(header, static_cast<std::uint64_t>(page_length));
    for (Py_ssize_t at = 0; at < page_length; at += part_length) {
        const Py_ssize_t size = std::min(part_length, page_length - at);
        OwnedRef page_part = site.read_at(page, at, size);
        const auto section = [&](Py_ssize_t start, Py_ssize_t length) {
            return at < length ? site.read_at(fd, start + at, std::min(size, length - at)) : bytes_from({});
        };
        OwnedRef old_part = section(header_size, old_length);
        OwnedRef new_part = section(header_size + old_length, new_length);
        check.add(static_cast<std::uint64_t>(at), bytes_of(page_part), bytes_of(old_part), bytes_of(new_part));
    }
    return check.could_be_left();
}

// Removes the journal, or, where it cannot be removed, empties it so that
// no check passes; fails about the page, with `clause`, where neither can be
// done.
void discard(const FileSite& site, BorrowedRef journal, bool is_directory, const char* clause) {
    std::optional<PendingError> refused = failure_of_type(PyExc_OSError, [&] {
        call_method(site.os, is_directory ? names().rmdir : names().unlink, journal);
    });
    if (!refused) {
        site.sync_folder();
        return;
    }
    if (is_directory) {
        return;  // never a journal to replay, and never written into the page
    }
    refused = failure_of_type(PyExc_OSError, [&] {
        OwnedRef fd = call_method(site.os, names().open, journal, site.flags({&names().o_wronly, &names().o_trunc}));
        python::on_failure([&] { call_method(site.os, names().fsync, fd); },
                           [&] { call_method(site.os, names().close, fd); });
        call_method(site.os, names().close, fd);
    });
    if (refused) {
        site.raise_about_page(std::move(*refused), clause);
    }
}

constexpr const char* left_by_a_load =
    " (a journal of an earlier rewrite beside it can be neither removed nor emptied)";

struct Written {
    OwnedRef path;
    Py_ssize_t old_length = 0;
};

// Writes and syncs the journal of the rewrite of the page, open as `page`,
// with `content`; fails about the page where it cannot.
Written write_journal(const FileSite& site, BorrowedRef page, BorrowedRef content) {
    Written journal{journal_path(site)};
    std::optional<PendingError> failed = failure_of_type(PyExc_OSError, [&] {
        const BufferView new_text(content);
        journal.old_length = site.size_of(page);
        const journal::Header header{static_cast<std::uint64_t>(journal.old_length), new_text.bytes().size()};
        const auto head = journal::encode_header(header);
        journal::Checksum checksum;
        checksum.add({head.data(), head.size()});
        Copy copy(site);
        site.write_all(copy.fd(), bytes_from({head.data(), head.size()}));
        copy_bytes(site, page, 0, copy.fd(), header_size, static_cast<Py_ssize_t>(header.old_length), &checksum);
        checksum.add(new_text.bytes());
        site.seek(copy.fd(), header_size + static_cast<Py_ssize_t>(header.old_length));
        site.write_all(copy.fd(), content);
        const auto trailer = checksum.encoded();
        site.write_all(copy.fd(), bytes_from({trailer.data(), trailer.size()}));
        copy.finish();
        copy.put_at(journal.path);
    });
    if (failed) {
        site.raise_about_page(std::move(*failed), " (no journal to guard its rewrite can be written beside it)");
    }
    return journal;
}

}  // namespace

void finish_interrupted_rewrite(const FileSite& site, BorrowedRef page) {
    OwnedRef journal = journal_path(site);
    const Outcome status = attempt(PyExc_OSError, [&] { return call_method(site.os, names().lstat, journal); });
    if (status.error) {
        return;  // none, or none that can be looked at
    }
    if (!site.is_regular(status.value)) {
        // A link, a folder or a device is never a journal: not even its target is read.
        OwnedRef mode = attribute(status.value, names().st_mode);
        discard(site, journal, python::truth(call_method(site.stat, names().s_isdir, mode)), left_by_a_load);
        return;
    }
    const Outcome opened = attempt(PyExc_OSError, [&] {
        return call_method(site.os, names().open, journal, site.flags({&names().o_rdonly}));
    });
    if (opened.error) {
        return;  // cannot be read: left as it is, and never replayed
    }
    {
        const OpenFile file(site, OwnedRef::add(opened.value.get()));
        std::optional<journal::Header> replayable;
        const bool unreadable = failure_of_type(PyExc_OSError, [&] {
                                    replayable = checked_header(site, file.fd());
                                    if (replayable && !page_left_by(site, page, file.fd(), *replayable)) {
                                        replayable.reset();
                                    }
                                }).has_value();
        if (unreadable) {
            return;  // as one that cannot be opened
        }
        if (replayable) {
            const auto old_length = static_cast<Py_ssize_t>(replayable->old_length);
            write_page_from(site, page, file.fd(), header_size + old_length,
                            static_cast<Py_ssize_t>(replayable->new_length));
        }
    }
    discard(site, journal, false, left_by_a_load);
}

void rewrite_in_place(const FileSite& site, BorrowedRef page, BorrowedRef content) {
    const Written journal = write_journal(site, page, content);
    const Py_ssize_t new_length = python::length(content);
    // From here until the journal is gone, the page is either whole or
    // restored by the journal.
    // Whether a reserve may have grown the page, and how much of the new
    // text went into it.
    bool grown = false;
    Py_ssize_t torn = 0;
    std::optional<PendingError> failed = failure_of_type(PyExc_OSError, [&] {
        // The room is reserved first where the file system can, so that a
        // full disk or a size limit stops the rewrite before the text does.
        if (python::has_attribute(site.os, names().posix_fallocate) && new_length > 0) {
            OwnedRef start = python::integer(0);
            std::optional<PendingError> refused = failure_of_type(PyExc_OSError, [&] {
                call_method(site.os, names().posix_fallocate, page, start, size_value(new_length));
            });
            const bool unsupported =
                refused && has_errno(*refused, {&names().eopnotsupp, &names().einval, &names().enosys});
            // A reserve past the old end grows the page, and one refused
            // for another cause may have grown it part of the way.
            grown = new_length > journal.old_length && !unsupported;
            if (refused && !unsupported) {
                refused->rethrow();
            }
        }
        site.seek(page, 0);
        site.write_all(page, content, &torn);
        call_method(site.os, names().ftruncate, page, size_value(new_length));
    });
    if (failed) {
        // A page that may have changed gets its old text back from the
        // journal. The journal then goes, so that the insertion that failed
        // never lands later; where the page cannot be put back or the
        // journal cannot be made unreplayable, the journal stays, and the
        // next load finishes the insertion from it.
        const bool changed = grown || torn > 0;
        bool restored = !changed;
        if (changed) {
            restored = !failure_of_type(PyExc_OSError, [&] {
                            const OpenFile file(
                                site, call_method(site.os, names().open, journal.path, site.flags({&names().o_rdonly})));
                            put_back_old_text(site, page, file.fd(), journal.old_length, torn);
                        }).has_value();
        }
        const bool journal_stays =
            !restored || failure_of_type(PyExc_OSError, [&] { discard(site, journal.path, false, ""); }).has_value();
        site.raise_about_page(std::move(*failed),
                              journal_stays ? "; the next load of the installer finishes the insertion" : "");
    }
    std::optional<PendingError> unsynced =
        failure_of_type(PyExc_OSError, [&] { call_method(site.os, names().fsync, page); });
    if (unsynced) {
        // The journal stays: it proves the new text and restores it.
        site.raise_about_page(std::move(*unsynced), " after the text was inserted; it may not be on disk yet");
    }
    discard(site, journal.path, false, " after the text was inserted (its journal can be neither removed nor emptied)");
}

}  // namespace velmora::installer
