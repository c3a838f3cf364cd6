// Reading and replacing a text file through the runtime's own os, io and
// stat modules, so that nothing here depends on the platform. The locking
// module (fcntl on POSIX, msvcrt on Windows) is used where the runtime has
// one; without it, as without tempfile, the file is still edited.
#include "text_file.hpp"

#include "python_calls.hpp"
#include "state.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

namespace velmora::installer {

namespace {

using python::attempt;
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

// How long a wait for a held lock sleeps between two tries.
constexpr std::chrono::milliseconds lock_poll{5};

// A copy's name is "." + the file's name + "." + this many hexadecimal
// digits + ".tmp"; a clash of names is tried again this often.
constexpr std::size_t copy_digits = 16;
constexpr int most_copy_names = 100;

// What one runtime call gave: its result, or the error of the family asked
// for that it failed with. Any other failure goes on.
using Outcome = python::Attempt;

// Flags for os.open, in binary mode where the platform has a text mode.
OwnedRef open_flags(BorrowedRef os, std::initializer_list<const Name*> flags) {
    OwnedRef value = python::integer(0);
    for (const Name* flag : flags) {
        value = python::require(PyNumber_Or(value.get(), attribute(os, *flag).get()));
    }
    if (has_attribute(os, names().o_binary)) {
        value = python::require(PyNumber_Or(value.get(), attribute(os, names().o_binary).get()));
    }
    return value;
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

// The module that locks files here, or nothing: a frozen host may lack it.
OwnedRef locking_module(const char* name) {
    const Outcome imported = attempt(PyExc_ImportError, [&] { return import_module(name); });
    return imported.error ? OwnedRef() : OwnedRef::add(imported.value.get());
}

enum class LockTry { held, busy, unavailable };

// One try for the exclusive lock of `fd`, without waiting.
LockTry try_lock(BorrowedRef locker, BorrowedRef fd, bool is_fcntl) {
    Outcome locked;
    if (is_fcntl) {
        OwnedRef mode = python::require(
            PyNumber_Or(attribute(locker, names().lock_ex).get(), attribute(locker, names().lock_nb).get()));
        locked = attempt(PyExc_OSError, [&] { return call_method(locker, names().flock, fd, mode); });
    } else {
        // A byte range lock of the first byte, taken at the file's start.
        OwnedRef one = python::integer(1);
        OwnedRef mode = attribute(locker, names().lk_nblck);
        locked = attempt(PyExc_OSError, [&] { return call_method(locker, names().locking, fd, mode, one); });
    }
    if (!locked.error) {
        return LockTry::held;
    }
    if (has_errno(*locked.error, {&names().eagain, &names().ewouldblock, &names().eacces, &names().edeadlock})) {
        return LockTry::busy;
    }
    return LockTry::unavailable;  // a file system without locks
}

// Sleeps a moment with the interpreter lock let go, then runs the signal
// handlers that are due, so that Ctrl+C ends a wait.
void pause_for_lock() {
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::sleep_for(lock_poll);
    Py_END_ALLOW_THREADS
    python::check_signals();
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

// The name of a copy of the file named `name` (str or bytes, as the path),
// with `digits` as its random part.
OwnedRef copy_name(BorrowedRef name, const std::string& digits) {
    if (PyBytes_Check(name.get())) {
        return python::require(PyBytes_FromFormat(".%s.%s.tmp", PyBytes_AS_STRING(name.get()), digits.c_str()));
    }
    return python::require(PyUnicode_FromFormat(".%U.%s.tmp", name.get(), digits.c_str()));
}

// Where the journal of an in-place rewrite of the file named `name` in
// `folder` is kept: the new text, whole and synced before the rewrite
// starts, and removed once it is done, so that the next load finishes a
// rewrite that a kill cut short.
OwnedRef journal_path(BorrowedRef os_path, BorrowedRef folder, BorrowedRef name) {
    OwnedRef journal_name = PyBytes_Check(name.get())
                                ? python::require(PyBytes_FromFormat(".%s.journal", PyBytes_AS_STRING(name.get())))
                                : python::require(PyUnicode_FromFormat(".%U.journal", name.get()));
    return call_method(os_path, names().join, folder, journal_name);
}

// The character at `index` of a str or bytes name.
Py_UCS4 character_at(BorrowedRef name, Py_ssize_t index) {
    if (PyBytes_Check(name.get())) {
        return static_cast<unsigned char>(PyBytes_AS_STRING(name.get())[index]);
    }
    return PyUnicode_READ_CHAR(name.get(), index);
}

// Whether `entry`, a name in the file's folder, is that of a copy of the
// file named `name`: the name of a copy, with any hexadecimal digits.
bool is_copy_name(BorrowedRef entry, BorrowedRef name) {
    OwnedRef pattern = copy_name(name, std::string(copy_digits, '0'));
    const Py_ssize_t length = python::length(pattern);
    if (PyBytes_Check(entry.get()) != PyBytes_Check(pattern.get()) || python::length(entry) != length) {
        return false;
    }
    const Py_ssize_t digits_start = python::length(name) + 2;  // after "." + name + "."
    const Py_ssize_t digits_end = digits_start + static_cast<Py_ssize_t>(copy_digits);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = character_at(entry, i);
        if (i < digits_start || i >= digits_end) {
            if (c != character_at(pattern, i)) {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Syncs the folder at `folder`, so that a rename in it outlives a crash.
// Where folders cannot be opened (Windows), the rename is left as it is.
void sync_folder(BorrowedRef os, BorrowedRef folder) {
    const Outcome opened = attempt(PyExc_OSError, [&] {
        return call_method(os, names().open, folder, open_flags(os, {&names().o_rdonly}));
    });
    if (opened.error) {
        return;
    }
    failure_of_type(PyExc_OSError, [&] { call_method(os, names().fsync, opened.value); });
    failure_of_type(PyExc_OSError, [&] { call_method(os, names().close, opened.value); });
}

// A copy being written beside the file: removed, unless it was put in the
// file's place, on every path.
class Copy {
public:
    Copy(BorrowedRef os, OwnedRef fd, OwnedRef path) : m_os(os.own()), m_fd(std::move(fd)), m_path(std::move(path)) {}
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    Copy(Copy&&) = delete;
    Copy& operator=(Copy&&) = delete;
    ~Copy() {
        python::run_aside([&] {
            close();
            if (m_path) {
                call_method(m_os, names().unlink, m_path);
            }
        });
    }

    [[nodiscard]] BorrowedRef fd() const noexcept { return m_fd; }

    void close() {
        if (m_fd) {
            OwnedRef fd = std::move(m_fd);
            call_method(m_os, names().close, fd);
        }
    }
    // Writes `content` whole into the copy, syncs it and renames it to
    // `destination`, where it takes that file's place. False where the file
    // system refused a step: the copy is then removed with its owner.
    bool place_at(BorrowedRef content, BorrowedRef destination) {
        const std::optional<PendingError> failed = failure_of_type(PyExc_OSError, [&] {
            write_all(m_os, m_fd, content);
            call_method(m_os, names().fsync, m_fd);
            close();
            call_method(m_os, names().replace, m_path, destination);
        });
        if (failed) {
            return false;
        }
        m_path = {};  // nothing left to remove
        return true;
    }

private:
    OwnedRef m_os;
    OwnedRef m_fd;
    OwnedRef m_path;
};

// A new copy beside the file `name` in `folder`, made with O_EXCL under a
// random name; nothing when it cannot be made there.
std::optional<Outcome> new_copy_fd(BorrowedRef os, BorrowedRef os_path, BorrowedRef folder, BorrowedRef name,
                                   OwnedRef& copy_path) {
    OwnedRef flags = open_flags(os, {&names().o_wronly, &names().o_creat, &names().o_excl});
    OwnedRef mode = python::integer(0600);
    OwnedRef random_bytes = python::integer(static_cast<long>(copy_digits / 2));
    for (int tries = 0; tries < most_copy_names; ++tries) {
        OwnedRef random = call_method(os, names().urandom, random_bytes);
        std::string digits;
        for (Py_ssize_t i = 0; i < python::length(random); ++i) {
            const auto byte = static_cast<unsigned char>(PyBytes_AS_STRING(random.get())[i]);
            digits += "0123456789abcdef"[byte >> 4];
            digits += "0123456789abcdef"[byte & 15];
        }
        copy_path = call_method(os_path, names().join, folder, copy_name(name, digits));
        Outcome opened = attempt(PyExc_OSError, [&] { return call_method(os, names().open, copy_path, flags, mode); });
        if (!opened.error || !has_errno(*opened.error, {&names().eexist})) {
            return opened;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TextFile> TextFile::open(BorrowedRef path, Deadline deadline) {
    TextFile file;
    if (!file.open_current(path, deadline)) {
        return std::nullopt;
    }
    OwnedRef io = import_module("io");
    if (!file.m_fd) {
        // Anything but a regular file (a FIFO, a device) is read as open()
        // reads it.
        OwnedRef reader = call_method(io, names().open, path);
        python::on_failure([&] { file.read_text(reader); }, [&] { call_method(reader, names().close); });
        call_method(reader, names().close);
        return file;
    }
    // From the start, also after a rewrite finished from a journal.
    OwnedRef start = python::integer(0);
    call_method(file.m_os, names().lseek, file.m_fd, start, attribute(file.m_os, names().seek_set));
    OwnedRef read_mode = python::text("r");
    OwnedRef reader =
        call_method_with_keyword(io, names().open, {file.m_fd, read_mode}, names().closefd, BorrowedRef(Py_False));
    file.read_text(reader);
    return file;
}

// Opens the file at `path`, resolves the path, locks the file and takes
// its identity: false when the path no longer names the file locked.
bool TextFile::open_current(BorrowedRef path, Deadline deadline) {
    m_os = import_module("os");
    OwnedRef stat = import_module("stat");
    m_path = path.own();
    // Opening a FIFO for both reading and writing would wait for ever for its
    // end, and may end a reader's: only a regular file is opened here.
    OwnedRef status = call_method(m_os, names().stat, path);
    if (!is_regular(stat, status)) {
        return true;
    }
    // A file that this process may read but not write still takes part in
    // the lock; the write is refused later as a rewrite would be.
    Outcome opened = attempt(PyExc_OSError, [&] {
        return call_method(m_os, names().open, path, open_flags(m_os, {&names().o_rdwr}));
    });
    if (opened.error) {
        m_write_refused = std::move(opened.error);
        opened.value = call_method(m_os, names().open, path, open_flags(m_os, {&names().o_rdonly}));
    }
    m_fd = std::move(opened.value);
    OwnedRef os_path = import_module("os.path");
    m_target = call_method(os_path, names().realpath, path);
    // The file may have been replaced, by the insertion that held the lock
    // before, while this one waited on it: then it waits again on the file
    // there now.
    lock_until(deadline);
    if (!still_named()) {
        return false;
    }
    if (m_lock) {
        finish_interrupted_rewrite();
        remove_left_copies();
    }
    return true;
}

// Whether the path still resolves to the same place, and the file there is
// the one open.
bool TextFile::still_named() const {
    OwnedRef os_path = import_module("os.path");
    OwnedRef stat = import_module("stat");
    const Outcome resolved = attempt(PyExc_OSError, [&] { return call_method(os_path, names().realpath, m_path); });
    if (resolved.error || !python::compare(resolved.value, m_target, Py_EQ)) {
        return false;
    }
    const Outcome at_target = attempt(PyExc_OSError, [&] { return call_method(m_os, names().stat, m_target); });
    if (at_target.error) {
        return false;
    }
    OwnedRef held = call_method(m_os, names().fstat, m_fd);
    return is_regular(stat, held) && truth(call_method(os_path, names().samestat, held, at_target.value));
}

// Waits for the exclusive lock until `deadline`, then goes on without it.
// Where files cannot be locked, the file is used unlocked, as it always was.
void TextFile::lock_until(Deadline deadline) {
    OwnedRef locker = locking_module("fcntl");
    const bool is_fcntl = static_cast<bool>(locker);
    if (!locker) {
        locker = locking_module("msvcrt");
    }
    if (!locker) {
        return;
    }
    for (;;) {
        switch (try_lock(locker, m_fd, is_fcntl)) {
            case LockTry::held: m_lock = std::move(locker); return;
            case LockTry::unavailable: return;
            case LockTry::busy: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        pause_for_lock();
    }
}

void TextFile::unlock() noexcept {
    if (!m_lock) {
        return;
    }
    OwnedRef locker = std::move(m_lock);
    python::run_aside([&] {
        if (has_attribute(locker, names().lock_un)) {
            call_method(locker, names().flock, m_fd, attribute(locker, names().lock_un));
            return;
        }
        // The byte range lock is let go where it was taken.
        OwnedRef start = python::integer(0);
        call_method(m_os, names().lseek, m_fd, start, attribute(m_os, names().seek_set));
        OwnedRef one = python::integer(1);
        call_method(locker, names().locking, m_fd, attribute(locker, names().lk_unlck), one);
    });
}

// Copies are made only under the lock, so none that this load, holding it,
// finds can belong to a live load: each is what a killed load left.
void TextFile::remove_left_copies() const {
    OwnedRef os_path = import_module("os.path");
    OwnedRef stat = import_module("stat");
    python::Pair parts = python::unpack_pair(call_method(os_path, names().split, m_target));
    const Outcome listed = attempt(PyExc_OSError, [&] { return call_method(m_os, names().listdir, parts.first); });
    if (listed.error) {
        return;
    }
    OwnedRef iterator = python::require(PyObject_GetIter(listed.value.get()));
    while (OwnedRef entry = python::next_item(iterator)) {
        if (!is_copy_name(entry, parts.second)) {
            continue;
        }
        OwnedRef left = call_method(os_path, names().join, parts.first, entry);
        failure_of_type(PyExc_OSError, [&] {
            OwnedRef status = call_method(m_os, names().lstat, left);
            if (is_regular(stat, status)) {
                call_method(m_os, names().unlink, left);
            }
        });
    }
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
    if (!replace_through_copy(content)) {
        write_in_place(content);
    }
    return true;
}

// The copy goes beside the file itself, so that a symbolic link to it stays
// a link and the rename stays within one file system. Whatever refuses the
// copy (no room, a directory that may not be written, a name too long, a
// rename refused) leaves no copy behind and the file to a rewrite in place.
bool TextFile::replace_through_copy(BorrowedRef content) {
    OwnedRef os_path = import_module("os.path");
    OwnedRef stat = import_module("stat");
    // Where owners or extended attributes cannot be given, a copy would
    // drop them.
    if (!has_attribute(m_os, names().fchown) || !has_attribute(m_os, names().listxattr)) {
        return false;
    }
    OwnedRef status = call_method(m_os, names().fstat, m_fd);
    if (!python::compare(attribute(status, names().st_nlink), python::integer(1), Py_EQ)) {
        return false;  // a copy would part the file from its other names
    }
    python::Pair parts = python::unpack_pair(call_method(os_path, names().split, m_target));
    OwnedRef copy_path;
    std::optional<Outcome> made = new_copy_fd(m_os, os_path, parts.first, parts.second, copy_path);
    if (!made || made->error) {
        return false;
    }
    Copy copy(m_os, std::move(made->value), std::move(copy_path));
    bool kept = false;
    if (failure_of_type(PyExc_OSError, [&] { kept = copy_identity(m_os, stat, m_fd, status, copy.fd()); }) || !kept) {
        return false;
    }
    if (!copy.place_at(content, m_target)) {
        return false;
    }
    sync_folder(m_os, parts.first);
    return true;
}

// As a plain rewrite, but the room for the new text is taken first where
// the file system can, so that a full disk or a size limit refuses the
// rewrite before any byte of the old text is lost. Under the lock, where
// the folder may be written, the new text goes to a journal first. The old
// text is overwritten, cut to the new length and synced.
void TextFile::write_in_place(BorrowedRef content) {
    OwnedRef size = python::integer_of_size(static_cast<std::size_t>(python::length(content)));
    if (has_attribute(m_os, names().posix_fallocate) && truth(size)) {
        OwnedRef start = python::integer(0);
        std::optional<PendingError> refused = failure_of_type(
            PyExc_OSError, [&] { call_method(m_os, names().posix_fallocate, m_fd, start, size); });
        if (refused && !has_errno(*refused, {&names().eopnotsupp, &names().einval, &names().enosys})) {
            refused->rethrow();
        }
    }
    OwnedRef journal = m_lock ? write_journal(content) : OwnedRef();
    rewrite(content);
    if (journal) {
        remove_journal(journal);
    }
}

// Overwrites the file from its start with `content`, cuts it there and
// syncs it.
void TextFile::rewrite(BorrowedRef content) {
    OwnedRef start = python::integer(0);
    call_method(m_os, names().lseek, m_fd, start, attribute(m_os, names().seek_set));
    write_all(m_os, m_fd, content);
    OwnedRef size = python::integer_of_size(static_cast<std::size_t>(python::length(content)));
    call_method(m_os, names().ftruncate, m_fd, size);
    call_method(m_os, names().fsync, m_fd);
}

// The journal of the rewrite of `content`, written whole through a copy and
// synced, or nothing where it cannot be written (a folder that may not be
// written, no room, a name too long): the rewrite then goes without one.
OwnedRef TextFile::write_journal(BorrowedRef content) {
    OwnedRef os_path = import_module("os.path");
    python::Pair parts = python::unpack_pair(call_method(os_path, names().split, m_target));
    OwnedRef journal = journal_path(os_path, parts.first, parts.second);
    OwnedRef copy_path;
    std::optional<Outcome> made = new_copy_fd(m_os, os_path, parts.first, parts.second, copy_path);
    if (!made || made->error) {
        return {};
    }
    Copy copy(m_os, std::move(made->value), std::move(copy_path));
    if (!copy.place_at(content, journal)) {
        return {};
    }
    sync_folder(m_os, parts.first);
    return journal;
}

void TextFile::remove_journal(BorrowedRef journal) const {
    OwnedRef os_path = import_module("os.path");
    failure_of_type(PyExc_OSError, [&] { call_method(m_os, names().unlink, journal); });
    sync_folder(m_os, call_method(os_path, names().dirname, journal));
}

// A journal beside the file means that a load was killed while it
// rewrote the file in place: its rewrite is done again from the journal,
// before the text is read. A file this load may not write keeps it.
void TextFile::finish_interrupted_rewrite() {
    OwnedRef os_path = import_module("os.path");
    OwnedRef io = import_module("io");
    python::Pair parts = python::unpack_pair(call_method(os_path, names().split, m_target));
    OwnedRef journal = journal_path(os_path, parts.first, parts.second);
    if (m_write_refused || !truth(call_method(os_path, names().isfile, journal))) {
        return;
    }
    OwnedRef binary = python::text("rb");
    OwnedRef reader = call_method(io, names().open, journal, binary);
    OwnedRef content;
    python::on_failure([&] { content = call_method(reader, names().read); },
                       [&] { call_method(reader, names().close); });
    call_method(reader, names().close);
    rewrite(content);
    remove_journal(journal);
}

// What open(path, "w") does for a file that is not a regular one, without
// ever creating a file.
void TextFile::write_through_path(BorrowedRef content) {
    OwnedRef fd = call_method(m_os, names().open, m_path, open_flags(m_os, {&names().o_wronly, &names().o_trunc}));
    python::on_failure([&] { write_all(m_os, fd, content); }, [&] { call_method(m_os, names().close, fd); });
    call_method(m_os, names().close, fd);
}

void TextFile::close() {
    m_runs = {};
    unlock();
    if (m_fd) {
        OwnedRef fd = std::move(m_fd);
        call_method(m_os, names().close, fd);
    }
}

TextFile::~TextFile() {
    unlock();
    if (m_fd) {
        python::run_aside([&] { call_method(m_os, names().close, m_fd); });
    }
}

}  // namespace velmora::installer
