// The Add_strategy_Velmora module: the Velmora strategy registers itself in
// the host's index.html while this module loads.
//
// Three operations insert a text after the first line of a text file that
// contains an anchor text. Files are read and written through the runtime's
// own text I/O, so their encoding and line ends are the runtime's. An
// operation reports on standard output and never raises, except for its
// argument errors and for interruption and exit requests.
//
// A rewrite goes to a new file beside the old one, which then takes the old
// one's place in one rename: a failure part-way leaves the old file whole.
#include "line_insertion.hpp"
#include "python_calls.hpp"
#include "single_load.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::installer::Placement;
using velmora::python::call_method;
using velmora::python::ErrorAlreadySet;
using velmora::python::OwnedRef;
using velmora::python::print_line;
using velmora::python::require;
using velmora::python::require_status;

// --- State -----------------------------------------------------------------

velmora::python::SingleLoad loaded;

// The Marvessa option line of the host's strategy selector, with the one
// blank that follows its closing tag there.
constexpr char marvessa_option[] = "<option value=\"Marvessa\">Marvessa</option> ";

// --- Helpers ---------------------------------------------------------------

// The names the operations look up, each made once per process.
struct Names {
    velmora::python::Name S_IMODE{"S_IMODE"};
    velmora::python::Name abspath{"abspath"};
    velmora::python::Name chmod{"chmod"};
    velmora::python::Name chown{"chown"};
    velmora::python::Name close{"close"};
    velmora::python::Name dirname{"dirname"};
    velmora::python::Name flush{"flush"};
    velmora::python::Name fsync{"fsync"};
    velmora::python::Name join{"join"};
    velmora::python::Name mkstemp{"mkstemp"};
    velmora::python::Name open{"open"};
    velmora::python::Name read{"read"};
    velmora::python::Name realpath{"realpath"};
    velmora::python::Name replace{"replace"};
    velmora::python::Name split{"split"};
    velmora::python::Name stat{"stat"};
    velmora::python::Name unlink{"unlink"};
    velmora::python::Name writelines{"writelines"};
};

const Names& names() {
    static const Names made;
    return made;
}

// Runs `body`. When it fails, runs `cleanup` and fails with the body's
// error, whatever the cleanup meets.
template <typename Body, typename Cleanup>
auto on_failure(Body&& body, Cleanup&& cleanup) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        velmora::python::translate_current_exception();
        OwnedRef error = OwnedRef::steal(PyErr_GetRaisedException());
        try {
            cleanup();
        } catch (...) {
            velmora::python::translate_current_exception();
            PyErr_Clear();
        }
        PyErr_SetRaisedException(error.release());
        throw ErrorAlreadySet();
    }
}

OwnedRef text(const char* value) { return require(PyUnicode_FromString(value)); }

// Text as UTF-8 bytes. Lone surrogates pass through, so that any text the
// runtime holds comes back unchanged and a search over the bytes finds what a
// search over the text would.
OwnedRef utf8(PyObject* value) { return require(PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass")); }

std::string_view bytes_view(PyObject* bytes) {
    return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

// What open(file_path).read() gives: the default encoding, and CR, LF and
// CR LF each read as one line feed.
OwnedRef read_text(PyObject* io, PyObject* file_path) {
    OwnedRef file = call_method(io, names().open, file_path);
    OwnedRef content = on_failure([&] { return call_method(file.get(), names().read); },
                                  [&] { call_method(file.get(), names().close); });
    call_method(file.get(), names().close);
    return content;
}

// Writes `pieces` one after another as open(path, "w").writelines(pieces)
// would, in the default encoding with the platform's line ends, into the new
// file `fd`, and closes it. The content is on disk before the file is used.
void write_text(PyObject* io, PyObject* os, PyObject* fd, PyObject* pieces) {
    OwnedRef mode = text("w");
    OwnedRef file = on_failure([&] { return call_method(io, names().open, fd, mode.get()); },
                               [&] { call_method(os, names().close, fd); });
    on_failure(
        [&] {
            call_method(file.get(), names().writelines, pieces);
            call_method(file.get(), names().flush);
            call_method(os, names().fsync, file.get());
        },
        [&] { call_method(file.get(), names().close); });
    call_method(file.get(), names().close);
}

// Gives the new file the owner and group of the file it replaces, where this
// process may; elsewhere it keeps the ones it was created with.
void copy_owner(PyObject* os, PyObject* path, PyObject* status) {
    if (PyObject_HasAttrString(os, "chown") == 0) {
        return;
    }
    OwnedRef uid = require(PyObject_GetAttrString(status, "st_uid"));
    OwnedRef gid = require(PyObject_GetAttrString(status, "st_gid"));
    try {
        call_method(os, names().chown, path, uid.get(), gid.get());
    } catch (const ErrorAlreadySet&) {
        if (PyErr_ExceptionMatches(PyExc_PermissionError) == 0) {
            throw;
        }
        PyErr_Clear();
    }
}

// Puts the text made of `pieces` in the place of the file at `file_path`.
// It is written to a new file in the same directory, which gets the old
// file's permission bits and takes its place in one rename; on any failure
// the new file is removed and the old one stays as it was. A missing file is
// not created.
void replace_text(PyObject* io, PyObject* file_path, PyObject* pieces) {
    OwnedRef os = require(PyImport_ImportModule("os"));
    OwnedRef os_path = require(PyImport_ImportModule("os.path"));
    OwnedRef stat = require(PyImport_ImportModule("stat"));
    OwnedRef tempfile = require(PyImport_ImportModule("tempfile"));

    // Opening the file for writing, without emptying it, refuses a file that
    // may not be written with the same error as a rewrite in place would.
    OwnedRef write_only = require(PyObject_GetAttrString(os.get(), "O_WRONLY"));
    OwnedRef probe = call_method(os.get(), names().open, file_path, write_only.get());
    call_method(os.get(), names().close, probe.get());

    // The new file goes beside the file itself, so that a link to it stays a
    // link and the rename stays within one file system.
    OwnedRef target = call_method(os_path.get(), names().realpath, file_path);
    OwnedRef status = call_method(os.get(), names().stat, target.get());
    OwnedRef st_mode = require(PyObject_GetAttrString(status.get(), "st_mode"));
    OwnedRef permissions = call_method(stat.get(), names().S_IMODE, st_mode.get());
    OwnedRef parts = call_method(os_path.get(), names().split, target.get());
    PyObject* directory = PyTuple_GetItem(parts.get(), 0);  // borrowed
    PyObject* name = PyTuple_GetItem(parts.get(), 1);       // borrowed
    if (directory == nullptr || name == nullptr) {
        throw ErrorAlreadySet();
    }
    OwnedRef prefix = require(PyUnicode_FromFormat(".%U.", name));
    OwnedRef suffix = text(".tmp");
    OwnedRef created = call_method(tempfile.get(), names().mkstemp, suffix.get(), prefix.get(), directory);
    PyObject* fd = PyTuple_GetItem(created.get(), 0);         // borrowed
    PyObject* temp_path = PyTuple_GetItem(created.get(), 1);  // borrowed
    if (fd == nullptr || temp_path == nullptr) {
        throw ErrorAlreadySet();
    }

    on_failure(
        [&] {
            write_text(io, os.get(), fd, pieces);
            copy_owner(os.get(), temp_path, status.get());
            call_method(os.get(), names().chmod, temp_path, permissions.get());
            call_method(os.get(), names().replace, temp_path, target.get());
        },
        [&] { call_method(os.get(), names().unlink, temp_path); });
}

// One insertion, from reading the file to writing it back.
void add_code(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Placement placement) {
    OwnedRef io = require(PyImport_ImportModule("io"));
    OwnedRef content = read_text(io.get(), file_path);

    OwnedRef content_bytes = utf8(content.get());
    OwnedRef code_bytes = utf8(code_to_add);
    OwnedRef target_bytes = utf8(target_line);
    const std::vector<std::string_view> lines = velmora::installer::split_lines(bytes_view(content_bytes.get()));
    const velmora::installer::Insertion insertion = velmora::installer::insert_after_anchor(
        lines, bytes_view(code_bytes.get()), bytes_view(target_bytes.get()), placement);

    if (!insertion.found) {
        OwnedRef line =
            require(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", target_line));
        print_line(line.get());
        return;
    }
    // Written piece by piece, so that an error names its place in the piece.
    OwnedRef pieces = require(PyList_New(static_cast<Py_ssize_t>(insertion.new_lines.size())));
    for (std::size_t k = 0; k < insertion.new_lines.size(); ++k) {
        const std::string_view piece = insertion.new_lines[k];
        OwnedRef item =
            require(PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), "surrogatepass"));
        PyList_SET_ITEM(pieces.get(), static_cast<Py_ssize_t>(k), item.release());
    }
    replace_text(io.get(), file_path, pieces.get());
}

// Runs one insertion and reports an error of the runtime's Exception family
// as one line on standard output. Interruption and exit requests, which are
// outside that family, pass through.
void add_code_reporting(PyObject* file_path, PyObject* code_to_add, PyObject* target_line, Placement placement) {
    try {
        add_code(file_path, code_to_add, target_line, placement);
    } catch (...) {
        velmora::python::translate_current_exception();
        if (PyErr_ExceptionMatches(PyExc_Exception) == 0) {
            throw ErrorAlreadySet();
        }
        OwnedRef error = OwnedRef::steal(PyErr_GetRaisedException());
        OwnedRef line = require(PyUnicode_FromFormat("An error occurred: %S", error.get()));
        print_line(line.get());
    }
}

// The directory of the host's UI files: where the frozen host bundle is
// unpacked, or else the directory of this module's file.
OwnedRef ui_directory(PyObject* module, PyObject* os_path) {
    if (PyObject* bundle = PySys_GetObject("_MEIPASS")) {  // borrowed
        return OwnedRef::add(bundle);
    }
    OwnedRef file = require(PyModule_GetFilenameObject(module));
    OwnedRef directory = call_method(os_path, names().dirname, file.get());
    return call_method(os_path, names().abspath, directory.get());
}

PyObject* add_code_with(const char* format, Placement placement, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"file_path", "code_to_add", "target_line", nullptr};
    PyObject* file_path = nullptr;
    PyObject* code_to_add = nullptr;
    PyObject* target_line = nullptr;
    if (PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &file_path, &code_to_add,
                                    &target_line) == 0) {
        return nullptr;
    }
    return velmora::python::guarded([&] {
        add_code_reporting(file_path, code_to_add, target_line, placement);
        return OwnedRef::add(Py_None);
    });
}

// --- Functions -------------------------------------------------------------

PyObject* add_code_after_line(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with("UUU:add_code_after_line", Placement::after_line, args, kwargs);
}

PyObject* add_code_after_two_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with("UUU:add_code_after_two_lines", Placement::after_two_lines, args, kwargs);
}

PyObject* add_code_after_three_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with("UUU:add_code_after_three_lines", Placement::after_three_lines, args, kwargs);
}

// Added by the exec slot, not through m_methods, which the runtime would add
// afresh to the module handed back by the create slot.
PyMethodDef installer_methods[] = {
    {"add_code_after_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_line)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_code_after_two_lines",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_two_lines)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_code_after_three_lines",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_three_lines)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// --- Load ------------------------------------------------------------------

PyObject* installer_create(PyObject* spec, PyModuleDef* /*definition*/) { return loaded.create(spec); }

// The whole installation. A failure before the insertion fails the load; the
// insertion itself only reports, and the module loads whatever it reported.
int installer_exec(PyObject* module) {
    if (loaded.reloading(module)) {
        return 0;
    }
    return velmora::python::guarded_status([&] {
        require_status(PyModule_AddFunctions(module, installer_methods));

        const std::string option = "\n" + std::string(44, ' ') + "<option value=\"Velmora\">Velmora</option>\n";
        OwnedRef code1 = require(PyUnicode_FromStringAndSize(option.data(), static_cast<Py_ssize_t>(option.size())));
        require_status(PyModule_AddObjectRef(module, "code1", code1.get()));

        OwnedRef os_path = require(PyImport_ImportModule("os.path"));
        OwnedRef base_path = ui_directory(module, os_path.get());
        require_status(PyModule_AddObjectRef(module, "base_path", base_path.get()));
        OwnedRef index_html = text("index.html");
        OwnedRef file_path_html = call_method(os_path.get(), names().join, base_path.get(), index_html.get());
        require_status(PyModule_AddObjectRef(module, "file_path_html", file_path_html.get()));

        OwnedRef anchor = text(marvessa_option);
        add_code_reporting(file_path_html.get(), code1.get(), anchor.get(), Placement::after_line);
        loaded.remember(module);
    });
}

// --- Slots and definition --------------------------------------------------

PyModuleDef_Slot installer_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(installer_create)},
    {Py_mod_exec, reinterpret_cast<void*>(installer_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr}};

PyModuleDef installer_module = {
    PyModuleDef_HEAD_INIT, "Add_strategy_Velmora", nullptr, 0, nullptr, installer_slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Velmora() { return PyModuleDef_Init(&installer_module); }
