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
    ~BufferView() {
        python::clean_up_in_destructor([&] { PyBuffer_Release(&m_view); });
    }

    [[nodiscard]] std::string_view bytes() const noexcept {
        return {static_cast<const char*>(m_view.buf), static_cast<std::size_t>(m_view.len)};
    }

private:
    Py_buffer m_view{};
};

// Runs `body` on the descriptor `fd`, then closes it, on every path; what
// closing it meets is dropped. Never from a destructor, so that a thread
// the runtime ends at exit while it closes simply goes.
template <typename Body>
void closing(const FileSite& site, BorrowedRef fd, Body&& body) {
    const auto close = [&] { failure_of_type(PyExc_OSError, [&] { call_method(site.os, names().close, fd); }); };
    python::on_failure(std::forward<Body>(body), close);
    close();
}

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

// The lengths of the leftover open as `fd` beside the page, open as `page`,
// when it is a journal this installer may have written for the page as it
// is now: a regular file with one link, the loader's or the page's owner's
// where files have owners, with no hole (this installer writes every byte
// of its journal), exactly as long as its header says, with lengths that
// fit the page, and its checksum right. Nothing past the header of any
// other file is read.
std::optional<journal::Header> trusted_header(const FileSite& site, BorrowedRef page, BorrowedRef fd) {
    const BorrowedRef os = site.os;
    OwnedRef status = call_method(os, names().fstat, fd);
    if (!site.is_regular(status) ||
        !python::compare(attribute(status, names().st_nlink), python::integer(1), Py_EQ)) {
        return std::nullopt;
    }
    if (python::has_attribute(os, names().geteuid)) {
        OwnedRef owner = attribute(status, names().st_uid);
        OwnedRef page_owner = attribute(call_method(os, names().fstat, page), names().st_uid);
        if (!python::compare(owner, call_method(os, names().geteuid), Py_EQ) &&
            !python::compare(owner, page_owner, Py_EQ)) {
            return std::nullopt;
        }
    }
    const Py_ssize_t size = python::index_value(attribute(status, names().st_size));
    if (python::has_attribute(os, names().seek_hole) && size > 0) {
        OwnedRef start = python::integer(0);
        const Outcome hole = attempt(PyExc_OSError, [&] {
            return call_method(os, names().lseek, fd, start, attribute(os, names().seek_hole));
        });
        if (!hole.error && python::index_value(hole.value) < size) {
            return std::nullopt;
        }
    }
    OwnedRef head = site.read_at(fd, 0, header_size);
    std::optional<journal::Header> header =
        journal::decode_header(bytes_of(head), static_cast<std::uint64_t>(size));
    if (!header || !journal::fits_page(*header, static_cast<std::uint64_t>(site.size_of(page)))) {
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
        python::check_signals();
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

// Removes what is at the journal's name, and syncs the folder so that the
// removal outlives a crash; false where the loader may not remove it.
bool remove_journal(const FileSite& site, BorrowedRef journal, bool is_folder) {
    if (!site.remove(journal, is_folder)) {
        return false;
    }
    site.sync_folder();
    return true;
}

struct Written {
    OwnedRef path;
    Py_ssize_t old_length = 0;
};

// Writes and syncs the journal of the rewrite of the page, open as `page`,
// with `content`: nothing where it cannot be had (no room, no right to make
// a file beside the page, a leftover at its name that stays, an I/O error),
// and then no copy of it is left.
std::optional<Written> write_journal(const FileSite& site, BorrowedRef page, BorrowedRef content) {
    Written journal{journal_path(site)};
    const bool written = !failure_of_type(PyExc_OSError, [&] {
                              const BufferView new_text(content);
                              journal.old_length = site.size_of(page);
                              const journal::Header header{static_cast<std::uint64_t>(journal.old_length),
                                                           new_text.bytes().size()};
                              const auto head = journal::encode_header(header);
                              journal::Checksum checksum;
                              checksum.add({head.data(), head.size()});
                              Copy copy(site);
                              site.write_all(copy.fd(), bytes_from({head.data(), head.size()}));
                              copy_bytes(site, page, 0, copy.fd(), header_size,
                                         static_cast<Py_ssize_t>(header.old_length), &checksum);
                              checksum.add(new_text.bytes());
                              site.seek(copy.fd(), header_size + static_cast<Py_ssize_t>(header.old_length));
                              site.write_all(copy.fd(), content);
                              const auto trailer = checksum.encoded();
                              site.write_all(copy.fd(), bytes_from({trailer.data(), trailer.size()}));
                              copy.finish();
                              copy.put_at(journal.path);
                          }).has_value();
    if (!written) {
        return std::nullopt;
    }
    return journal;
}

// What a plain rewrite of the page does, without a guard: the page, open as
// `page`, gets `content`, written from the first byte that changes, so that
// as little of it as can be is unguarded.
void rewrite_unguarded(const FileSite& site, BorrowedRef page, BorrowedRef content) {
    const Py_ssize_t new_length = python::length(content);
    const Py_ssize_t old_length = site.size_of(page);
    // A page that may not grow that large (a limit on the size of files)
    // would take no rewrite whole: it is left as it is, with that error. A
    // reserve refused for another cause is no reason not to write.
    if (python::has_attribute(site.os, names().posix_fallocate) && new_length > old_length) {
        OwnedRef start = python::integer(0);
        std::optional<PendingError> refused = failure_of_type(PyExc_OSError, [&] {
            call_method(site.os, names().posix_fallocate, page, start, size_value(new_length));
        });
        if (refused && has_errno(*refused, {&names().efbig})) {
            refused->rethrow();
        }
    }
    const Py_ssize_t same_until = std::min(old_length, new_length);
    Py_ssize_t first_change = 0;
    {
        const BufferView new_text(content);
        while (first_change < same_until) {
            OwnedRef part = site.read_at(page, first_change, std::min(part_length, same_until - first_change));
            const std::string_view old_part = bytes_of(part);
            const std::string_view new_part =
                new_text.bytes().substr(static_cast<std::size_t>(first_change), old_part.size());
            const auto differ = std::mismatch(old_part.begin(), old_part.end(), new_part.begin(), new_part.end());
            first_change += differ.first - old_part.begin();
            if (differ.first != old_part.end() || old_part.empty()) {
                break;
            }
        }
    }
    // Where not a byte went in, the room reserved goes again: the page is
    // left as it was.
    Py_ssize_t written = 0;
    python::on_failure(
        [&] {
            site.seek(page, first_change);
            site.write_all(page, python::slice(content, first_change, new_length), &written);
            call_method(site.os, names().ftruncate, page, size_value(new_length));
        },
        [&] {
            if (written == 0) {
                call_method(site.os, names().ftruncate, page, size_value(old_length));
            }
        });
}

}  // namespace

void finish_interrupted_rewrite(const FileSite& site, BorrowedRef page) {
    OwnedRef journal = journal_path(site);
    const Outcome status = attempt(PyExc_OSError, [&] { return call_method(site.os, names().lstat, journal); });
    if (status.error) {
        return;  // none, or none that can be looked at
    }
    OwnedRef mode = attribute(status.value, names().st_mode);
    const bool is_folder = python::truth(call_method(site.stat, names().s_isdir, mode));
    // A link, a folder, a FIFO or a device is never a journal, and never
    // opened; a regular file is opened without following a link put there
    // meanwhile, and without waiting on a FIFO.
    if (site.is_regular(status.value)) {
        const Outcome opened = attempt(PyExc_OSError, [&] {
            return site.open(journal, site.flags({&names().o_rdonly, &names().o_nofollow, &names().o_nonblock}));
        });
        if (!opened.error) {
            closing(site, opened.value, [&] {
                std::optional<journal::Header> replayable;
                const bool unreadable = failure_of_type(PyExc_OSError, [&] {
                                            replayable = trusted_header(site, page, opened.value);
                                            if (replayable && !page_left_by(site, page, opened.value, *replayable)) {
                                                replayable.reset();
                                            }
                                        }).has_value();
                // A page that cannot take its journal's text is reported, and
                // the journal stays for the next load.
                if (replayable && !unreadable) {
                    const auto old_length = static_cast<Py_ssize_t>(replayable->old_length);
                    write_page_from(site, page, opened.value, header_size + old_length,
                                    static_cast<Py_ssize_t>(replayable->new_length));
                }
            });
        }
    }
    // Whatever it was, it goes where the loader may remove it (a link, not
    // its target), and stays as it is otherwise.
    static_cast<void>(remove_journal(site, journal, is_folder));
}

void rewrite_in_place(const FileSite& site, BorrowedRef page, BorrowedRef content) {
    const std::optional<Written> journal = write_journal(site, page, content);
    if (!journal) {
        rewrite_unguarded(site, page, content);
        return;
    }
    const Py_ssize_t new_length = python::length(content);
    // From here until the journal is gone, the page is either whole or
    // restored by the journal.
    // How much of the new text went into the page.
    Py_ssize_t torn = 0;
    std::optional<PendingError> failed = failure_of_type(PyExc_OSError, [&] {
        // The room is reserved first where the file system can, so that a
        // full disk or a size limit usually stops the rewrite before the
        // text does. A reserve refused (even part of the way) is no reason
        // not to write: the page's own blocks may still hold the new text.
        if (python::has_attribute(site.os, names().posix_fallocate) && new_length > journal->old_length) {
            OwnedRef start = python::integer(0);
            failure_of_type(PyExc_OSError, [&] {
                call_method(site.os, names().posix_fallocate, page, start, size_value(new_length));
            });
        }
        site.seek(page, 0);
        site.write_all(page, content, &torn);
        call_method(site.os, names().ftruncate, page, size_value(new_length));
    });
    if (failed) {
        // A page that may have changed gets its old text back from the
        // journal. The journal then goes, so that the insertion that failed
        // never lands later; where the page cannot be put back or the
        // journal cannot be removed, the journal stays, and the next load
        // finishes the insertion from it.
        // A reserve refused for a want of room may have grown the page part
        // of the way.
        Py_ssize_t length = -1;
        failure_of_type(PyExc_OSError, [&] { length = site.size_of(page); });
        const bool changed = torn > 0 || length != journal->old_length;
        bool restored = !changed;
        if (changed) {
            restored = !failure_of_type(PyExc_OSError, [&] {
                            OwnedRef fd = site.open(journal->path, site.flags({&names().o_rdonly}));
                            closing(site, fd, [&] { put_back_old_text(site, page, fd, journal->old_length, torn); });
                        }).has_value();
        }
        const bool journal_stays = !restored || !remove_journal(site, journal->path, false);
        // The journal's own room may be what the page lacked: with it gone,
        // the page is written as a plain rewrite would write it.
        if (!journal_stays && has_errno(*failed, {&names().enospc, &names().edquot})) {
            rewrite_unguarded(site, page, content);
            return;
        }
        site.raise_about_page(std::move(*failed),
                              journal_stays ? "; the next load of the installer finishes the insertion" : "");
    }
    std::optional<PendingError> unsynced =
        failure_of_type(PyExc_OSError, [&] { call_method(site.os, names().fsync, page); });
    if (unsynced) {
        // The journal stays: it proves the new text and restores it.
        site.raise_about_page(std::move(*unsynced), " after the text was inserted; it may not be on disk yet");
    }
    // A journal that cannot be removed stays for the next load, which finds
    // the page holding its new text.
    static_cast<void>(remove_journal(site, journal->path, false));
}

}  // namespace velmora::installer
