// The Add_strategy_Velmora module: the Velmora strategy registers itself in
// the host's index.html while this module loads.
//
// Three operations insert a text after the first line of a text file that
// contains an anchor text. They take any objects and leave them to the
// runtime's own operations: the path to open(), the anchor to the test for
// text in text, the inserted text to the text writer. An operation reports
// on standard output and never raises, except for its argument errors and
// for interruption and exit requests.
#include "method_table.hpp"
#include "python_calls.hpp"
#include "python_refs.hpp"
#include "signature.hpp"
#include "single_load.hpp"
#include "splice_plan.hpp"
#include "state.hpp"
#include "strategy_option.hpp"
#include "text_file.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using velmora::installer::make_tables;
using velmora::installer::names;
using velmora::installer::Placement;
using velmora::installer::plan_splice;
using velmora::installer::SplicePlan;
using velmora::installer::state;
using velmora::installer::tables;
using velmora::installer::TextFile;
using velmora::installer::TextRun;
using velmora::installer::TextView;
using velmora::python::BorrowedRef;
using velmora::python::call_method;
using velmora::python::OwnedRef;
using velmora::python::require;
using velmora::python::require_status;

// State: the module keeps what outlives a call in state.hpp.

// --- Helpers ---------------------------------------------------------------

// A str as the runtime holds it: in the narrowest of three widths that holds
// all its characters.
TextView view_of(BorrowedRef text) {
    const void* data = PyUnicode_DATA(text.get());
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.get()));
    switch (PyUnicode_KIND(text.get())) {
        case PyUnicode_1BYTE_KIND: return std::string_view(static_cast<const char*>(data), size);
        case PyUnicode_2BYTE_KIND: return std::u16string_view(static_cast<const char16_t*>(data), size);
        default: return std::u32string_view(static_cast<const char32_t*>(data), size);
    }
}

// One insertion, from reading the file to writing it back. The file stays
// locked from the reading to the writing; when the path comes to name
// another file meanwhile, the insertion starts again on that one.
void add_code(BorrowedRef file_path, BorrowedRef code_to_add, BorrowedRef target_line, Placement placement) {
    OwnedRef os = velmora::python::import_module("os");
    // What open() takes as a path and refuses otherwise, with its message;
    // an integer would be taken as a descriptor of the caller's.
    OwnedRef path = call_method(os, names().fspath, file_path);
    bool found = false;
    velmora::installer::edit_text_file(path, [&](TextFile& file) {
        found = false;
        const BorrowedRef runs = file.runs();
        const Py_ssize_t count = velmora::python::list_size(runs);
        // Only text can be in a line of text: the runtime's own membership
        // test refuses anything else with its TypeError, as `target_line in
        // line` does, in an empty file too.
        if (PyUnicode_Check(target_line.get()) == 0) {
            velmora::python::contains(velmora::python::text(""), target_line);
            return true;
        }
        // Lent by the file's list of runs, which stays as it is until the
        // new text is made and is let go then, before the writing.
        std::vector<TextView> views;
        views.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t k = 0; k < count; ++k) {
            views.push_back(view_of(velmora::python::list_item_lent(runs, k)));
        }
        const std::optional<SplicePlan> plan = plan_splice(views, view_of(target_line), placement);
        if (!plan) {
            return true;
        }
        const auto run = [&](std::size_t index) {
            return velmora::python::list_item_lent(runs, static_cast<Py_ssize_t>(index));
        };
        const auto offset = [](std::size_t at) { return static_cast<Py_ssize_t>(at); };
        std::vector<TextRun> new_text;
        for (std::size_t k = 0; k < plan->keep_until.run; ++k) {
            new_text.push_back({run(k), 0, std::nullopt});
        }
        new_text.push_back({run(plan->keep_until.run), 0, offset(plan->keep_until.offset)});
        new_text.push_back({code_to_add, 0, std::nullopt});
        const BorrowedRef tail = run(plan->resume_at.run);
        new_text.push_back({tail, offset(plan->resume_at.offset), PyUnicode_GET_LENGTH(tail.get())});
        for (std::size_t k = plan->resume_at.run + 1; k < views.size(); ++k) {
            new_text.push_back({run(k), 0, std::nullopt});
        }
        found = true;
        return file.replace(new_text);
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
// unpacked, or else the directory of this module's file. Only the
// AttributeError of a sys without _MEIPASS means "not frozen"; any other
// error of the lookup (no memory) fails the load, rather than send the edit
// to a page beside the module.
OwnedRef ui_directory(BorrowedRef module, BorrowedRef os_path) {
    OwnedRef sys = velmora::python::import_module("sys");
    velmora::python::Attempt bundle = velmora::python::attempt(
        PyExc_AttributeError, [&] { return velmora::python::attribute(sys, names().meipass); });
    if (!bundle.error) {
        return std::move(bundle.value);
    }
    OwnedRef file = require(PyModule_GetFilenameObject(module.get()));
    OwnedRef directory = call_method(os_path, names().dirname, file);
    return call_method(os_path, names().abspath, directory);
}

// Binds the arguments of one of the three operations, then runs it.
PyObject* add_code_with(const velmora::python::Signature<3>& signature, Placement placement, PyObject* args,
                        PyObject* kwargs) {
    return velmora::python::guarded([&] {
        const auto passed = signature.bind(args, kwargs);
        add_code_reporting(passed[0], passed[1], passed[2], placement);
        return velmora::python::none();
    });
}

// --- Functions -------------------------------------------------------------

PyObject* add_code_after_line(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with(tables().add_code_after_line, Placement::after_line, args, kwargs);
}

PyObject* add_code_after_two_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with(tables().add_code_after_two_lines, Placement::after_two_lines, args, kwargs);
}

PyObject* add_code_after_three_lines(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
    return add_code_with(tables().add_code_after_three_lines, Placement::after_three_lines, args, kwargs);
}

// Added by the load, not through m_methods (single_load.hpp). Each operation
// carries a text signature only, so its __doc__ stays None. The runtime
// takes the table as mutable.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a method table.
PyMethodDef installer_methods[] = {
    {"add_code_after_line", velmora::python::as_method(add_code_after_line), METH_VARARGS | METH_KEYWORDS,
     "add_code_after_line($module, file_path, code_to_add, target_line)\n--\n\n"},
    {"add_code_after_two_lines", velmora::python::as_method(add_code_after_two_lines), METH_VARARGS | METH_KEYWORDS,
     "add_code_after_two_lines($module, file_path, code_to_add, target_line)\n--\n\n"},
    {"add_code_after_three_lines", velmora::python::as_method(add_code_after_three_lines),
     METH_VARARGS | METH_KEYWORDS, "add_code_after_three_lines($module, file_path, code_to_add, target_line)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// --- Load ------------------------------------------------------------------

velmora::python::SingleLoad& single_load() { return state().loaded; }

// The whole installation. A failure before the insertion fails the load; the
// insertion itself only reports, and the module loads whatever it reported.
void install(PyObject* module) {
    make_tables();
    velmora::python::add_functions(module, installer_methods);
    OwnedRef version = velmora::python::text(VELMORA_VERSION);
    require_status(PyModule_AddObjectRef(module, "__version__", version.get()));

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
}

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Velmora() {
    return velmora::python::SingleLoadModule<single_load, install>::init("Add_strategy_Velmora");
}
