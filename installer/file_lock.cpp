// The lock of a page: fcntl's advisory whole-file lock on POSIX, msvcrt's
// byte range lock on Windows, whichever the runtime offers.
#include "file_lock.hpp"

#include "state.hpp"

namespace velmora::installer {

namespace {

using python::attribute;
using python::BorrowedRef;
using python::call_method;
using python::OwnedRef;

// How long a wait for a held lock sleeps between two tries.
constexpr std::chrono::milliseconds lock_poll{5};

// Windows enforces byte range locks on every read and write through another
// handle, so a lock on the page's text would fail the host's own reader of
// the page. The lock is one byte far past any page's end instead, which only
// other loads ask for. msvcrt.locking locks from the file pointer, which
// os.lseek sets; the C runtime documents _locking with a long count and that
// start, never a 64-bit one, so the byte is just below 2**31, its end too.
constexpr Py_ssize_t lock_byte = (Py_ssize_t{1} << 31) - 2;

// The module that locks files here, or nothing: a frozen host may lack it.
OwnedRef locking_module(const char* name) {
    const Outcome imported = attempt(PyExc_ImportError, [&] { return python::import_module(name); });
    return imported.error ? OwnedRef() : OwnedRef::add(imported.value.get());
}

bool is_fcntl(BorrowedRef locker) { return python::has_attribute(locker, names().flock); }

enum class Try { held, busy, unavailable };

// One try for the exclusive lock of `fd`, without waiting. On POSIX the
// advisory lock of the whole file, which readers never meet; flock's, not
// lockf's, since closing any other descriptor of the file in this process
// would let lockf's go.
Try try_lock(const FileSite& site, BorrowedRef locker, BorrowedRef fd) {
    Outcome locked;
    if (is_fcntl(locker)) {
        OwnedRef mode = python::require(
            PyNumber_Or(attribute(locker, names().lock_ex).get(), attribute(locker, names().lock_nb).get()));
        locked = attempt(PyExc_OSError, [&] { return call_method(locker, names().flock, fd, mode); });
    } else {
        OwnedRef one = python::integer(1);
        OwnedRef mode = attribute(locker, names().lk_nblck);
        locked = attempt(PyExc_OSError, [&] {
            site.seek(fd, lock_byte);
            return call_method(locker, names().locking, fd, mode, one);
        });
    }
    if (!locked.error) {
        return Try::held;
    }
    if (has_errno(*locked.error, {&names().eagain, &names().ewouldblock, &names().eacces, &names().edeadlock})) {
        return Try::busy;
    }
    return Try::unavailable;  // a file system without locks, or one that refuses this one
}

}  // namespace

FileLock::Taken FileLock::take(const FileSite& site, BorrowedRef fd, Deadline deadline) {
    OwnedRef locker = locking_module("fcntl");
    if (!locker) {
        locker = locking_module("msvcrt");
    }
    if (!locker) {
        return Taken::no_locks;
    }
    for (;;) {
        switch (try_lock(site, locker, fd)) {
            case Try::held: m_locker = std::move(locker); return Taken::held;
            case Try::unavailable: return Taken::no_locks;
            case Try::busy: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Taken::busy;
        }
        pause_for(lock_poll);
    }
}

void FileLock::release(const FileSite& site, BorrowedRef fd) noexcept {
    if (!m_locker) {
        return;
    }
    OwnedRef locker = std::move(m_locker);
    python::clean_up_in_destructor([&] {
        if (is_fcntl(locker)) {
            call_method(locker, names().flock, fd, attribute(locker, names().lock_un));
            return;
        }
        site.seek(fd, lock_byte);  // let go where it was taken
        OwnedRef one = python::integer(1);
        call_method(locker, names().locking, fd, attribute(locker, names().lk_unlck), one);
    });
}

}  // namespace velmora::installer
