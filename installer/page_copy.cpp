// Copies beside the page: their names, their identity, their placing.
#include "page_copy.hpp"

#include "state.hpp"

#include <cstddef>
#include <string>

namespace velmora::installer {

namespace {

using python::attribute;
using python::BorrowedRef;
using python::call_method;
using python::failure_of_type;
using python::Name;
using python::OwnedRef;

// A copy's name is "." + the file's name + "." + this many hexadecimal
// digits + ".tmp"; a clash of names is tried again this often.
constexpr std::size_t copy_digits = 16;
constexpr int most_copy_names = 100;

bool same_field(BorrowedRef a, BorrowedRef b, const Name& field) {
    return python::compare(attribute(a, field), attribute(b, field), Py_EQ);
}

// Gives the new file `copy` the owner, group, extended attributes (access
// lists included) and permission bits of the file `original`, whose status
// is `status`. False when they do not come out the same.
bool copy_identity(const FileSite& site, BorrowedRef original, BorrowedRef status, BorrowedRef copy) {
    const BorrowedRef os = site.os;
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
    OwnedRef permissions = call_method(site.stat, names().s_imode, mode);
    call_method(os, names().fchmod, copy, permissions);

    copy_status = call_method(os, names().fstat, copy);
    OwnedRef copy_mode = attribute(copy_status, names().st_mode);
    return same_field(status, copy_status, names().st_uid) && same_field(status, copy_status, names().st_gid) &&
           python::compare(permissions, call_method(site.stat, names().s_imode, copy_mode), Py_EQ);
}

// The name of a copy of the file, with `digits` as its random part.
OwnedRef copy_name(const FileSite& site, const std::string& digits) {
    return site.hidden_name(("." + digits + ".tmp").c_str());
}

// The character at `index` of a str or bytes name.
Py_UCS4 character_at(BorrowedRef name, Py_ssize_t index) {
    if (PyBytes_Check(name.get())) {
        return static_cast<unsigned char>(PyBytes_AS_STRING(name.get())[index]);
    }
    return PyUnicode_READ_CHAR(name.get(), index);
}

// Whether `entry`, a name in the file's folder, is that of a copy: the same
// as `pattern`, the name of a copy, but for any hexadecimal digits in place of
// its random part, which starts at `digits_start`.
bool is_copy_name(BorrowedRef entry, BorrowedRef pattern, Py_ssize_t digits_start) {
    const Py_ssize_t length = python::length(pattern);
    if (PyBytes_Check(entry.get()) != PyBytes_Check(pattern.get()) || python::length(entry) != length) {
        return false;
    }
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

}  // namespace

Copy::Copy(const FileSite& site) : m_site(site) {
    OwnedRef flags = site.flags({&names().o_wronly, &names().o_creat, &names().o_excl});
    OwnedRef mode = python::integer(0600);
    OwnedRef random_bytes = python::integer(static_cast<long>(copy_digits / 2));
    for (int tries = 0;; ++tries) {
        OwnedRef random = call_method(site.os, names().urandom, random_bytes);
        std::string digits;
        for (Py_ssize_t i = 0; i < python::length(random); ++i) {
            const auto byte = static_cast<unsigned char>(PyBytes_AS_STRING(random.get())[i]);
            digits += "0123456789abcdef"[byte >> 4];
            digits += "0123456789abcdef"[byte & 15];
        }
        OwnedRef path = site.beside(copy_name(site, digits));
        Outcome opened = attempt(PyExc_OSError, [&] { return site.open(path, flags, mode); });
        if (!opened.error) {
            m_fd = std::move(opened.value);
            m_path = std::move(path);
            return;
        }
        if (tries + 1 == most_copy_names || !has_errno(*opened.error, {&names().eexist})) {
            opened.error->rethrow();
        }
    }
}

Copy::~Copy() {
    python::clean_up_in_destructor([&] {
        close();
        if (m_path) {
            static_cast<void>(m_site.remove(m_path, false));
        }
    });
}

void Copy::close() {
    if (m_fd) {
        OwnedRef fd = std::move(m_fd);
        call_method(m_site.os, names().close, fd);
    }
}

void Copy::finish() {
    call_method(m_site.os, names().fsync, m_fd);
    close();
}

void Copy::put_at(BorrowedRef destination) {
    m_site.waiting_out_brief_locks([&] { return call_method(m_site.os, names().replace, m_path, destination); });
    m_path = {};  // nothing left to remove
    m_site.sync_folder();
}

// The copy goes beside the file itself, so that a symbolic link to it stays
// a link and the rename stays within one file system. Whatever refuses the
// copy (no room, a directory that may not be written, a name too long, a
// rename refused) leaves no copy behind and the file to a rewrite in place.
CopyOutcome replace_through_copy(const FileSite& site, BorrowedRef fd, BorrowedRef content,
                                 const std::function<bool()>& still_named) {
    // Where owners or extended attributes cannot be given, a copy would
    // drop them.
    if (!python::has_attribute(site.os, names().fchown) || !python::has_attribute(site.os, names().listxattr)) {
        return CopyOutcome::refused;
    }
    const Outcome status = attempt(PyExc_OSError, [&] { return call_method(site.os, names().fstat, fd); });
    if (status.error || !python::compare(attribute(status.value, names().st_nlink), python::integer(1), Py_EQ)) {
        return CopyOutcome::refused;  // unknown, or a copy would part the file from its other names
    }
    CopyOutcome outcome = CopyOutcome::refused;
    failure_of_type(PyExc_OSError, [&] {
        Copy copy(site);
        if (!copy_identity(site, fd, status.value, copy.fd())) {
            return;
        }
        site.write_all(copy.fd(), content);
        copy.finish();
        // Checked last, so that a file another program put there while the
        // copy was written is not replaced.
        if (!still_named()) {
            outcome = CopyOutcome::path_changed;
            return;
        }
        copy.put_at(site.target);
        outcome = CopyOutcome::replaced;
    });
    return outcome;
}

void remove_left_copies(const FileSite& site) {
    const Outcome listed = attempt(PyExc_OSError, [&] { return call_method(site.os, names().listdir, site.folder); });
    if (listed.error) {
        return;
    }
    const OwnedRef pattern = copy_name(site, std::string(copy_digits, '0'));
    const Py_ssize_t digits_start = python::length(site.name) + 2;  // after "." + name + "."
    OwnedRef iterator = python::require(PyObject_GetIter(listed.value.get()));
    while (OwnedRef entry = python::next_item(iterator)) {
        if (!is_copy_name(entry, pattern, digits_start)) {
            continue;
        }
        // Removing a link at a copy's name leaves its target alone; a folder
        // there is no copy of this installer's.
        OwnedRef left = site.beside(entry);
        const Outcome status = attempt(PyExc_OSError, [&] { return call_method(site.os, names().lstat, left); });
        if (!status.error &&
            !python::truth(call_method(site.stat, names().s_isdir, attribute(status.value, names().st_mode)))) {
            static_cast<void>(site.remove(left, false));
        }
    }
}

}  // namespace velmora::installer
