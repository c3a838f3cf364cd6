// The Add_strategy_Velmora module: the Velmora strategy registers itself in
// the host's index.html while this module loads.
//
// Three operations insert a text after the first line of a text file that
// contains an anchor text. They take any objects and leave them to the
// runtime's own operations: the path to open(), the anchor to the test for
// text in text, the inserted text to the text writer. An operation reports
// on standard output and never raises, except for its argument errors and
// for interruption and exit requests.
#include "line_insertion.hpp"
#include "method_table.hpp"
#include "names.hpp"
#include "python_calls.hpp"
#include "python_refs.hpp"
#include "single_load.hpp"
#include "strategy_option.hpp"
#include "text_file.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using velmora::installer::names;
using velmora::installer::Placement;
using velmora::installer::Splice;
using velmora::installer::TextFile;
using velmora::installer::TextRun;
using velmora::python::BorrowedRef;
using velmora::python::call_method;
using velmora::python::OwnedRef;
using velmora::python::require;
using velmora::python::require_status;

// --- State -----------------------------------------------------------------

velmora::python::SingleLoad loaded;

// --- Helpers ---------------------------------------------------------------

// The runtime keeps a str in the narrowest of three widths that holds all
// its characters; `text` is searched in its own width.
template <typename Char>
std::basic_string_view<Char> view_of(BorrowedRef text) {
    return {static_cast<const Char*>(PyUnicode_DATA(text.get())),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.get()))};
}

template <typename Char>
std::optional<Splice> find_in_width(BorrowedRef text, BorrowedRef target_line, Placement placement) {
    const int kind = PyUnicode_KIND(target_line.get());
    const void* data = PyUnicode_DATA(target_line.get());
    std::basic_string<Char> target(static_cast<std::size_t>(PyUnicode_GET_LENGTH(target_line.get())), Char{});
    for (std::size_t i = 0; i < target.size(); ++i) {
        target[i] = static_cast<Char>(PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(i)));
    }
    return velmora::installer::find_insertion<Char>(view_of<Char>(text), target, placement);
}

// Where `target_line` puts the inserted text in `text`, a run of whole
// lines, or nothing when no line holds it.
std::optional<Splice> find_insertion(BorrowedRef text, BorrowedRef target_line, Placement placement) {
    // Only text can be in a line of text: the runtime's own membership test
    // refuses anything else with its TypeError, as `target_line in line`
    // does.
    if (PyUnicode_Check(target_line.get()) == 0) {
        velmora::python::contains(text, target_line);
        return std::nullopt;
    }
    // An anchor wider than the text holds a character the text has not.
    if (PyUnicode_KIND(target_line.get()) > PyUnicode_KIND(text.get())) {
        return std::nullopt;
    }
    switch (PyUnicode_KIND(text.get())) {
        case PyUnicode_1BYTE_KIND: return find_in_width<char>(text, target_line, placement);
        case PyUnicode_2BYTE_KIND: return find_in_width<char16_t>(text, target_line, placement);
        default: return find_in_width<char32_t>(text, target_line, placement);
    }
}

// One insertion, from reading the file to writing it back. The file stays
// locked from the reading to the writing.
void add_code(BorrowedRef file_path, BorrowedRef code_to_add, BorrowedRef target_line, Placement placement) {
    OwnedRef os = velmora::python::import_module("os");
    // What open() takes as a path and refuses otherwise, with its message;
    // an integer would be taken as a descriptor of the caller's.
    OwnedRef path = call_method(os, names().fspath, file_path);
    bool found = false;
    velmora::installer::edit_text_file(path, [&](TextFile& file) {
        const BorrowedRef runs = file.runs();
        const Py_ssize_t count = velmora::python::list_size(runs);
        // The first run that holds an anchor line holds the first one.
        Py_ssize_t first = 0;
        while (first < count && !find_insertion(velmora::python::list_item(runs, first), target_line, placement)) {
            ++first;
        }
        if (first == count) {
            return;
        }
        // The lines that go along with the anchor line may run on into the
        // next runs: three lines at most, so three runs at most.
        const Py_ssize_t end = std::min(count, first + 4);
        OwnedRef empty = velmora::python::text("");
        OwnedRef anchor_runs = call_method(empty, names().join, velmora::python::slice(runs, first, end));
        const std::optional<Splice> splice = find_insertion(anchor_runs, target_line, placement);
        if (!splice) {
            throw velmora::Error(velmora::Error::Kind::runtime, "the anchor line was lost in joining its runs");
        }
        // Lent by the file's list of runs, which stays as it is until the
        // new text is made and is let go then, before the writing.
        std::vector<TextRun> new_text;
        auto whole_runs = [&](Py_ssize_t from, Py_ssize_t to) {
            for (Py_ssize_t k = from; k < to; ++k) {
                new_text.push_back({velmora::python::list_item_lent(runs, k), 0, std::nullopt});
            }
        };
        whole_runs(0, first);
        new_text.push_back({anchor_runs, 0, static_cast<Py_ssize_t>(splice->keep_until)});
        new_text.push_back({code_to_add, 0, std::nullopt});
        new_text.push_back(
            {anchor_runs, static_cast<Py_ssize_t>(splice->resume_at), PyUnicode_GET_LENGTH(anchor_runs.get())});
        whole_runs(end, count);
        found = true;
        file.replace(new_text);
    });
    if (!found) {
        OwnedRef line =
            require(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", target_line.get()));
        velmora::python::print_line(line);
    }
}

// Runs one insertion and reports an error of the runtime's Exception family
// as one line on standard output. Interruption and exit requests, which are
// outside that family, pass through.
void add_code_reporting(BorrowedRef file_path, BorrowedRef code_to_add, BorrowedRef target_line,
                        Placement placement) {
    std::optional<velmora::python::PendingError> error = velmora::python::failure_of_type(
        PyExc_Exception, [&] { add_code(file_path, code_to_add, target_line, placement); });
    if (error) {
        OwnedRef line = require(PyUnicode_FromFormat("An error occurred: %S", error->exception()));
        velmora::python::print_line(line);
    }
}

// The directory of the host's UI files: where the frozen host bundle is
// unpacked, or else the directory of this module's file.
OwnedRef ui_directory(BorrowedRef module, BorrowedRef os_path) {
    if (const BorrowedRef bundle = PySys_GetObject("_MEIPASS")) {
        return bundle.own();
    }
    OwnedRef file = require(PyModule_GetFilenameObject(module.get()));
    OwnedRef directory = call_method(os_path, names().dirname, file);
    return call_method(os_path, names().abspath, directory);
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
        return velmora::python::none();
    });
}

// --- Functions -------------------------------------------------------------

PyObject* add_code_after_line(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with("OOO:add_code_after_line", Placement::after_line, args, kwargs);
}

PyObject* add_code_after_two_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with("OOO:add_code_after_two_lines", Placement::after_two_lines, args, kwargs);
}

PyObject* add_code_after_three_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with("OOO:add_code_after_three_lines", Placement::after_three_lines, args, kwargs);
}

// Added by the exec slot, not through m_methods, which the runtime would add
// afresh to the module handed back by the create slot. Each operation carries
// a text signature only, so its __doc__ stays None.
PyMethodDef installer_methods[] = {
    {"add_code_after_line", velmora::python::as_method(add_code_after_line), METH_VARARGS | METH_KEYWORDS,
     "add_code_after_line($module, file_path, code_to_add, target_line)\n--\n\n"},
    {"add_code_after_two_lines", velmora::python::as_method(add_code_after_two_lines), METH_VARARGS | METH_KEYWORDS,
     "add_code_after_two_lines($module, file_path, code_to_add, target_line)\n--\n\n"},
    {"add_code_after_three_lines", velmora::python::as_method(add_code_after_three_lines),
     METH_VARARGS | METH_KEYWORDS, "add_code_after_three_lines($module, file_path, code_to_add, target_line)\n--\n\n"},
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

        OwnedRef code1 = velmora::python::text(velmora::installer::code1());
        require_status(PyModule_AddObjectRef(module, "code1", code1.get()));

        OwnedRef os_path = velmora::python::import_module("os.path");
        OwnedRef base_path = ui_directory(module, os_path);
        require_status(PyModule_AddObjectRef(module, "base_path", base_path.get()));
        OwnedRef index_html = velmora::python::text("index.html");
        OwnedRef file_path_html = call_method(os_path, names().join, base_path, index_html);
        require_status(PyModule_AddObjectRef(module, "file_path_html", file_path_html.get()));

        OwnedRef anchor = velmora::python::text(velmora::installer::marvessa_option);
        add_code_reporting(file_path_html, code1, anchor, Placement::after_line);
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
