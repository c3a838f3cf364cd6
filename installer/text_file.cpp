// Reading and replacing a text file through the runtime's own os, io,
// tempfile and locking modules, so that nothing here depends on the
// platform: the locking module is fcntl on POSIX and msvcrt on Windows,
// chosen when the file is opened.
#include "text_file.hpp"

#include "state.hpp"
#include "python_calls.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace velmora::installer {

namespace {

using python::attribute;
using python::BorrowedRef;
using python::call_method;
using python::call_method_with_keyword;
using python::failure_of_type;
using python::has_attribute;
using python::import_module;
using python::Name;
using python::OwnedRef;
using python::PendingError;
using python::truth;

// Text is read and encoded in runs of this many characters, so that no
// step holds a second copy of the whole text besides the one it makes.
constexpr Py_ssize_t run_length = Py_ssize_t{1} << 16;

// Waiting for the file's lock, and finding the path pointing elsewhere once
// it is held, is retried this often before the file is taken as it is.
constexpr int most_attempts = 100;

// Flags for os.open, in binary mode where the platform has a text mode.
OwnedRef open_flags(BorrowedRef os, const Name& flags) {
    OwnedRef value = attribute(os, flags);
    if (has_attribute(os, names().o_binary)) {
        OwnedRef binary = attribute(os, names().o_binary);
        value = python::require(PyNumber_Or(value.get(), binary.get()));
    }
    return value;
}

OwnedRef os_flags(BorrowedRef os, const Name& first, const Name& second) {
    OwnedRef one = open_flags(os, first);
    OwnedRef other = attribute(os, second);
    return python::require(PyNumber_Or(one.get(), other.get()));
}

// Whether an OSError carries one of the errno codes named, those that this
// platform has.
bool has_errno(const PendingError& error, std::initializer_list<const Name*> codes) {
    OwnedRef errno_module = import_module("errno");
    OwnedRef number = attribute(error.exception(), names().error_number);
    for (const Name* code : codes) {
        if (has_attribute(errno_module, *code) &&
            python::compare(number, attribute(errno_module, *code), Py_EQ)) {
            return true;
        }
    }
    return false;
}

// The module that locks files here, or nothing.
OwnedRef locking_module(const char* name) {
    OwnedRef module;
    if (failure_of_type(PyExc_ImportError, [&] { module = import_module(name); })) {
        return {};
    }
    return module;
}

// Waits for the exclusive lock of the open file `fd`. Where files cannot
// be locked, the file is used unlocked, as it always was.
void lock(BorrowedRef fd) {
    if (OwnedRef fcntl = locking_module("fcntl")) {
        OwnedRef exclusive = attribute(fcntl, names().lock_ex);
        failure_of_type(PyExc_OSError, [&] { call_method(fcntl, names().flock, fd, exclusive); });
        return;
    }
    if (OwnedRef msvcrt = locking_module("msvcrt")) {
        // A byte range lock, given up after ten seconds with EDEADLOCK: ask
        // again until it is held. Every descriptor of this file here reads
        // and writes through `fd`, the one that holds it.
        OwnedRef blocking = attribute(msvcrt, names().lk_lock);
        OwnedRef one = python::integer(1);
        for (;;) {
            std::optional<PendingError> refused =
                failure_of_type(PyExc_OSError, [&] { call_method(msvcrt, names().locking, fd, blocking, one); });
            if (!refused || !has_errno(*refused, {&names().edeadlock})) {
                return;
            }
        }
    }
}

bool is_regular(BorrowedRef stat, BorrowedRef status) {
    OwnedRef mode = attribute(status, names().st_mode);
    return truth(call_method(stat, names().s_isreg, mode));
}

bool same_field(BorrowedRef a, BorrowedRef b, const Name& field) {
    return python::compare(attribute(a, field), attribute(b, field), Py_EQ);
}

// content (a buffer) written whole at the current position of `fd`.
void write_all(BorrowedRef os, BorrowedRef fd, BorrowedRef content) {
    const Py_ssize_t size = python::length(content);
    Py_ssize_t written = 0;
    while (written < size) {
        OwnedRef rest = python::slice(content, written, size);
        written += python::index_value(call_method(os, names().write, fd, rest));
    }
}

// Gives the new file `copy` the owner, group, extended attributes (access
// lists included) and permission bits of the file `original`, whose status
// is `status`. False when they do not come out the same.
bool copy_identity(BorrowedRef os, BorrowedRef stat, BorrowedRef original, BorrowedRef status, BorrowedRef copy) {
    OwnedRef copy_status = call_method(os, names().fstat, copy);
    OwnedRef uid = attribute(status, names().st_uid);
    OwnedRef gid = attribute(status, names().st_gid);
    if (!same_field(status, copy_status, names().st_uid) || !same_field(status, copy_status, names().st_gid)) {
        call_method(os, names().fchown, copy, uid, gid);
    }
    // After the owner, which clears what depends on it; an access list that
    // the directory hands down to new files goes again.
    OwnedRef attributes = call_method(os, names().listxattr, original);
    OwnedRef iterator = python::require(PyObject_GetIter(attributes.get()));
    while (OwnedRef name = python::next_item(iterator)) {
        OwnedRef value = call_method(os, names().getxattr, original, name);
        call_method(os, names().setxattr, copy, name, value);
    }
    OwnedRef inherited = call_method(os, names().listxattr, copy);
    iterator = python::require(PyObject_GetIter(inherited.get()));
    while (OwnedRef name = python::next_item(iterator)) {
        if (!python::contains(attributes, name)) {
            call_method(os, names().removexattr, copy, name);
        }
    }
    // Last, as a new owner clears the set-id bits and an access list sets
    // the group's.
    OwnedRef mode = attribute(status, names().st_mode);
    OwnedRef permissions = call_method(stat, names().s_imode, mode);
    call_method(os, names().fchmod, copy, permissions);

    copy_status = call_method(os, names().fstat, copy);
    OwnedRef copy_mode = attribute(copy_status, names().st_mode);
    return same_field(status, copy_status, names().st_uid) && same_field(status, copy_status, names().st_gid) &&
           python::compare(permissions, call_method(stat, names().s_imode, copy_mode), Py_EQ);
}

// "." + name + "." in the type of `name` (str or bytes), the prefix of the
// copy's name, so that a copy left by a crash shows whose it is.
OwnedRef copy_prefix(BorrowedRef name) {
    if (PyBytes_Check(name.get())) {
        return python::require(PyBytes_FromFormat(".%s.", PyBytes_AS_STRING(name.get())));
    }
    return python::require(PyUnicode_FromFormat(".%U.", name.get()));
}

OwnedRef copy_suffix(BorrowedRef name) {
    if (PyBytes_Check(name.get())) {
        return python::require(PyBytes_FromString(".tmp"));
    }
    return python::text(".tmp");
}

}  // namespace

TextFile TextFile::open(BorrowedRef path) {
    OwnedRef os = import_module("os");
    OwnedRef os_path = import_module("os.path");
    OwnedRef io = import_module("io");
    OwnedRef stat = import_module("stat");
    TextFile file;
    file.m_path = path.own();

    for (int attempt = 1;; ++attempt) {
        // Anything but a regular file (a FIFO, a device) is opened only as
        // open() would open it: opening a FIFO for both reading and writing
        // would wait for ever for its end, and may end a reader's.
        OwnedRef status = call_method(os, names().stat, path);
        if (!is_regular(stat, status)) {
            OwnedRef reader = call_method(io, names().open, path);
            python::on_failure([&] { file.read_text(reader); }, [&] { call_method(reader, names().close); });
            call_method(reader, names().close);
            return file;
        }
        // A file that this process may read but not write still takes part
        // in the lock; the write is refused later as a rewrite would be.
        file.m_write_refused = failure_of_type(PyExc_OSError, [&] {
            file.m_fd = call_method(os, names().open, path, open_flags(os, names().o_rdwr));
        });
        if (file.m_write_refused) {
            file.m_fd = call_method(os, names().open, path, open_flags(os, names().o_rdonly));
        }
        // The file at the path may have been replaced by the insertion that
        // held the lock before: then this one waited on a file that is gone,
        // and waits again on the one there now.
        bool current = false;
        python::on_failure(
            [&] {
                lock(file.m_fd);
                OwnedRef held = call_method(os, names().fstat, file.m_fd);
                OwnedRef at_path;
                failure_of_type(PyExc_OSError, [&] { at_path = call_method(os, names().stat, path); });
                current = at_path && is_regular(stat, held) &&
                          truth(call_method(os_path, names().samestat, held, at_path));
            },
            [&] { file.close(); });
        if (current || attempt == most_attempts) {
            break;
        }
        file.close();
    }

    python::on_failure(
        [&] {
            OwnedRef read_mode = python::text("r");
            OwnedRef reader = call_method_with_keyword(io, names().open, {file.m_fd, read_mode}, names().closefd,
                                                       BorrowedRef(Py_False));
            file.read_text(reader);
        },
        [&] { file.close(); });
    return file;
}

// Reads in runs of whole lines, never all at once: that would hold the raw
// bytes, their text and the text with its line ends turned all at one time,
// and one wide character would widen the whole text.
void TextFile::read_text(BorrowedRef reader) {
    m_runs = python::new_list();
    OwnedRef length = python::integer(run_length);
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
    OwnedRef io = import_module("io");
    OwnedRef memory = call_method(io, names().bytes_io);
    OwnedRef writer = call_method(io, names().text_io_wrapper, memory, m_encoding);
    for (const TextRun& run : runs) {
        if (!run.end) {
            call_method(writer, names().write, run.text);
            continue;
        }
        for (Py_ssize_t start = run.start; start < *run.end; start += run_length) {
            OwnedRef part = python::slice(run.text, start, std::min(start + run_length, *run.end));
            call_method(writer, names().write, part);
        }
    }
    call_method(writer, names().flush);
    // Detached, the writer leaves the memory open for its view.
    call_method(writer, names().detach);
    return call_method(memory, names().getbuffer);
}

void TextFile::replace(const std::vector<TextRun>& runs) {
    if (m_write_refused) {
        m_write_refused->restore();
    }
    OwnedRef content = encoded(runs);
    m_runs = {};
    if (!m_fd) {
        write_through_path(content);
    } else if (!replace_through_copy(content)) {
        write_in_place(content);
    }
}

// The copy goes beside the file itself, so that a symbolic link to it stays
// a link and the rename stays within one file system. Whatever refuses the
// copy (no room, a directory that may not be written, a name too long, a
// rename refused) leaves no copy behind and the file to a rewrite in place.
bool TextFile::replace_through_copy(BorrowedRef content) {
    OwnedRef os = import_module("os");
    OwnedRef os_path = import_module("os.path");
    OwnedRef stat = import_module("stat");
    OwnedRef tempfile = import_module("tempfile");
    // Where owners or extended attributes cannot be given, a copy would
    // drop them.
    if (!has_attribute(os, names().fchown) || !has_attribute(os, names().listxattr)) {
        return false;
    }
    OwnedRef status = call_method(os, names().fstat, m_fd);
    if (!python::compare(attribute(status, names().st_nlink), python::integer(1), Py_EQ)) {
        return false;  // a copy would part the file from its other names
    }
    OwnedRef target = call_method(os_path, names().realpath, m_path);
    python::Pair parts = python::unpack_pair(call_method(os_path, names().split, target));

    OwnedRef made;
    if (failure_of_type(PyExc_OSError, [&] {
            made = call_method(tempfile, names().mkstemp, copy_suffix(parts.second), copy_prefix(parts.second),
                               parts.first);
        })) {
        return false;
    }
    python::Pair copy = python::unpack_pair(made);
    OwnedRef copy_fd = std::move(copy.first);
    const BorrowedRef copy_path = copy.second;

    auto discard = [&] {
        if (copy_fd) {
            OwnedRef fd = std::move(copy_fd);
            failure_of_type(PyExc_OSError, [&] { call_method(os, names().close, fd); });
        }
        failure_of_type(PyExc_OSError, [&] { call_method(os, names().unlink, copy_path); });
    };
    return python::on_failure(
        [&] {
            bool kept = false;
            const std::optional<PendingError> refused = failure_of_type(PyExc_OSError, [&] {
                kept = copy_identity(os, stat, m_fd, status, copy_fd);
                if (!kept) {
                    return;
                }
                write_all(os, copy_fd, content);
                call_method(os, names().fsync, copy_fd);
                OwnedRef fd = std::move(copy_fd);
                call_method(os, names().close, fd);
                call_method(os, names().replace, copy_path, target);
            });
            if (refused || !kept) {
                discard();
                return false;
            }
            return true;
        },
        discard);
}

// As a plain rewrite, but the room for the new text is taken first where
// the file system can, so that a full disk or a size limit refuses the
// rewrite before any byte of the old text is lost. The old text is
// overwritten and then cut to the new length.
void TextFile::write_in_place(BorrowedRef content) {
    OwnedRef os = import_module("os");
    OwnedRef size = python::integer_of_size(static_cast<std::size_t>(python::length(content)));
    if (has_attribute(os, names().posix_fallocate) && truth(size)) {
        OwnedRef start = python::integer(0);
        std::optional<PendingError> refused =
            failure_of_type(PyExc_OSError, [&] { call_method(os, names().posix_fallocate, m_fd, start, size); });
        if (refused && !has_errno(*refused, {&names().eopnotsupp, &names().einval, &names().enosys})) {
            refused->restore();
        }
    }
    OwnedRef start = python::integer(0);
    call_method(os, names().lseek, m_fd, start, attribute(os, names().seek_set));
    write_all(os, m_fd, content);
    call_method(os, names().ftruncate, m_fd, size);
}

// What open(path, "w") does for a file that is not a regular one, without
// ever creating a file.
void TextFile::write_through_path(BorrowedRef content) {
    OwnedRef os = import_module("os");
    OwnedRef fd = call_method(os, names().open, m_path, os_flags(os, names().o_wronly, names().o_trunc));
    python::on_failure([&] { write_all(os, fd, content); }, [&] { call_method(os, names().close, fd); });
    call_method(os, names().close, fd);
}

void TextFile::close() {
    m_runs = {};
    if (m_fd) {
        OwnedRef os = import_module("os");
        OwnedRef fd = std::move(m_fd);
        call_method(os, names().close, fd);
    }
}

}  // namespace velmora::installer
