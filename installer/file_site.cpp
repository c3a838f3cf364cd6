// The file calls that the lock, the copy and the journal share.
#include "file_site.hpp"

#include "state.hpp"

namespace velmora::installer {

using python::attribute;
using python::BorrowedRef;
using python::call_method;
using python::Name;
using python::OwnedRef;
using python::PendingError;

// Compares by value with the constants of the runtime's errno module. A code this platform lacks
// is skipped, and an error whose errno is None matches none of them.
bool has_errno(const PendingError& error, std::initializer_list<const Name*> codes) {
    OwnedRef errno_module = python::import_module("errno");
    OwnedRef number = attribute(error.exception(), names().error_number);
    for (const Name* code : codes) {
        if (python::has_attribute(errno_module, *code) &&
            python::compare(number, attribute(errno_module, *code), Py_EQ)) {
            return true;
        }
    }
    return false;
}

// Through the runtime's own sleep, which lets the interpreter go and runs
// the signal handlers: a thread that the runtime ends at exit meanwhile
// ends there, as in any other call of the runtime.
void pause_for(std::chrono::milliseconds pause) {
    OwnedRef seconds = python::real(std::chrono::duration<double>(pause).count());
    call_method(python::import_module("time"), names().sleep, seconds);
}

FileSite FileSite::of(BorrowedRef path) {
    FileSite site;
    site.os = python::import_module("os");
    site.os_path = python::import_module("os.path");
    site.stat = python::import_module("stat");
    site.io = python::import_module("io");
    site.path = path.own();
    site.target = call_method(site.os_path, names().realpath, path);
    python::Pair parts = python::unpack_pair(call_method(site.os_path, names().split, site.target));
    site.folder = std::move(parts.first);
    site.name = std::move(parts.second);
    // Only Windows' runtime has a binary open flag.
    site.brief_locks = python::has_attribute(site.os, names().o_binary);
    return site;
}

OwnedRef FileSite::beside(BorrowedRef entry) const { return call_method(os_path, names().join, folder, entry); }

// The result must have the type of the name, because os.path.join, which beside() calls with it,
// refuses to mix str and bytes.
OwnedRef FileSite::hidden_name(const char* suffix) const {
    if (PyBytes_Check(name.get())) {
        return python::require(PyBytes_FromFormat(".%s%s", PyBytes_AS_STRING(name.get()), suffix));
    }
    return python::require(PyUnicode_FromFormat(".%U%s", name.get(), suffix));
}

OwnedRef FileSite::flags(std::initializer_list<const Name*> wanted) const {
    OwnedRef value = python::integer(0);
    const auto add = [&](const Name& flag) {
        if (python::has_attribute(os, flag)) {
            value = python::require(PyNumber_Or(value.get(), attribute(os, flag).get()));
        }
    };
    for (const Name* flag : wanted) {
        add(*flag);
    }
    add(names().o_binary);
    return value;
}

// Judges the status it is given: from lstat, as finish_interrupted_rewrite passes it, a link is
// not regular even when its target is.
bool FileSite::is_regular(BorrowedRef status) const {
    OwnedRef mode = attribute(status, names().st_mode);
    return python::truth(call_method(stat, names().s_isreg, mode));
}

// Through the position at the end, not fstat, which some file systems
// cannot answer.
Py_ssize_t FileSite::size_of(BorrowedRef fd) const {
    // This leaves the position of the descriptor at the end of the file, so a caller must seek
    // before it reads or writes elsewhere.
    OwnedRef start = python::integer(0);
    return python::index_value(call_method(os, names().lseek, fd, start, attribute(os, names().seek_end)));
}

void FileSite::seek(BorrowedRef fd, Py_ssize_t offset) const {
    OwnedRef at = python::require(PyLong_FromSsize_t(offset));
    call_method(os, names().lseek, fd, at, attribute(os, names().seek_set));
}

void FileSite::write_all(BorrowedRef fd, BorrowedRef content, Py_ssize_t* written) const {
    const Py_ssize_t size = python::length(content);
    Py_ssize_t done = 0;
    // os.write may take less than it is offered. If 6 of 10 bytes go out, done is 6 and the next
    // turn offers bytes 6 to 10. Empty content makes no call.
    while (done < size) {
        OwnedRef rest = python::slice(content, done, size);
        // A write that fails writes nothing; one that returns wrote what it says.
        done += python::index_value(call_method(os, names().write, fd, rest));
        // Updated after every write, not once at the end, since an exception may leave the loop:
        // rewrite_in_place takes this count as the point up to which the page is torn.
        if (written != nullptr) {
            *written = done;
        }
    }
}

OwnedRef FileSite::read_at(BorrowedRef fd, Py_ssize_t offset, Py_ssize_t size) const {
    seek(fd, offset);
    OwnedRef wanted = python::require(PyLong_FromSsize_t(size));
    OwnedRef bytes = call_method(os, names().read, fd, wanted);
    // A single os.read may return less than asked before the end of the file. With 65536 wanted
    // and 40000 read, the next call asks for the remaining 25536.
    while (python::length(bytes) < size) {
        OwnedRef rest = python::require(PyLong_FromSsize_t(size - python::length(bytes)));
        OwnedRef more = call_method(os, names().read, fd, rest);
        // An empty read means the end of the file. The short result is no error here; callers such
        // as copy_bytes check its length.
        if (python::length(more) == 0) {
            break;
        }
        bytes = python::require(PyNumber_Add(bytes.get(), more.get()));
    }
    return bytes;
}

OwnedRef FileSite::open(BorrowedRef file, BorrowedRef open_flags, BorrowedRef mode) const {
    return waiting_out_brief_locks([&] {
        return mode ? call_method(os, names().open, file, open_flags, mode) : call_method(os, names().open, file, open_flags);
    });
}

bool FileSite::remove(BorrowedRef entry, bool is_folder) const {
    return !python::failure_of_type(PyExc_OSError, [&] {
                waiting_out_brief_locks(
                    [&] { return call_method(os, is_folder ? names().rmdir : names().unlink, entry); });
            }).has_value();
}

void FileSite::sync_folder() const {
    const Outcome opened =
        attempt(PyExc_OSError, [&] { return call_method(os, names().open, folder, flags({&names().o_rdonly})); });
    if (opened.error) {
        return;
    }
    // Guarded apart from the close, so that an OSError from fsync still lets the descriptor be
    // closed. Both are dropped, as the sync is only a best effort.
    python::failure_of_type(PyExc_OSError, [&] { call_method(os, names().fsync, opened.value); });
    python::failure_of_type(PyExc_OSError, [&] { call_method(os, names().close, opened.value); });
}

namespace {

// type(error)(errno, strerror + clause, path), or the error as it is where
// it carries no errno.
[[noreturn]] void raise_as_about(PendingError error, BorrowedRef path, const char* clause) {
    OwnedRef number = attribute(error.exception(), names().error_number);
    OwnedRef reason = attribute(error.exception(), names().strerror);
    if (number.get() == Py_None || !PyUnicode_Check(reason.get())) {
        error.rethrow();
    }
    OwnedRef told = python::require(PyUnicode_FromFormat("%U%s", reason.get(), clause));
    OwnedRef about = python::call(BorrowedRef(reinterpret_cast<PyObject*>(Py_TYPE(error.exception()))), number,
                                  told, path);
    python::raise_exception(std::move(about));
}

}  // namespace

void FileSite::raise_about_page(PendingError error, const char* clause) const {
    raise_as_about(std::move(error), path, clause);
}

void name_the_page(PendingError error, BorrowedRef path) {
    OwnedRef named = attribute(error.exception(), names().filename);
    // An error that already names the path is raised again as the same object. One from a call on
    // a descriptor usually has None as its filename and is rebuilt with the path.
    if (named.get() != Py_None && python::compare(named, path, Py_EQ)) {
        error.rethrow();
    }
    raise_as_about(std::move(error), path, "");
}

}  // namespace velmora::installer
