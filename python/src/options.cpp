/*
 * Checks numbers that come from Python and words the error for a call that fits no overload. The
 * number readers share one pattern: refuse booleans, test the kind against Python's numbers
 * classes, convert, then test the range; a value of the wrong kind is carried on as 0, so the
 * range test refuses it too. The refusing overload takes the parameter names, their order and
 * their defaults from the docstring's signature line.
 */
#include "options.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace veltrane_python {

namespace {

bool isBoolean(py::handle value)
{
    // numpy's bool_ is not a subclass of Python's bool, so it needs a test of its own.
    return PyBool_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

bool isInstance(py::handle value, const char* numberClass)
{
    return py::isinstance(value, py::module_::import("numbers").attr(numberClass));
}

std::string shown(py::handle value) { return py::repr(value).cast<std::string>(); }

// The parameter names of a signature "name(a, b=None, *, c=None) -> ...", in order,
// and how many of them come before the '*'.
struct Parameters {
    std::vector<std::string> names;
    std::size_t positional = 0;
    // Parameters without a default; whatIsWrong takes them to be the first names in the list.
    std::size_t required = 0;
};

// Splits at commas up to the first ')', so a default may contain neither. "f(a, b=None, *,
// c=None)" gives the names a, b, c with positional 2 and required 1; text without '(' gives no
// names.
Parameters parametersOf(const std::string& signature)
{
    Parameters parameters;
    const std::size_t open = signature.find('('), close = signature.find(')');
    bool keywordOnly = false;
    std::size_t start = open + 1;
    while (open != std::string::npos && start < close) {
        std::size_t end = signature.find(',', start);
        if (end == std::string::npos || end > close)
            end = close;
        std::string item = signature.substr(start, end - start);
        item.erase(0, item.find_first_not_of(' '));
        start = end + 1;
        if (item == "*") {
            keywordOnly = true;
            continue;
        }
        const bool optional = item.find('=') != std::string::npos;
        parameters.names.push_back(item.substr(0, item.find('=')));
        if (!keywordOnly)
            ++parameters.positional;
        if (!optional)
            ++parameters.required;
    }
    return parameters;
}

std::string whatIsWrong(const Parameters& parameters, const py::args& args, const py::kwargs& kwargs)
{
    if (args.size() > parameters.positional)
        return "got " + std::to_string(args.size()) + " positional arguments, at most " +
               std::to_string(parameters.positional) + " are taken";
    for (const auto& item : kwargs) {
        const std::string key = py::str(item.first).cast<std::string>();
        std::size_t at = 0;
        while (at < parameters.names.size() && parameters.names[at] != key)
            ++at;
        if (at == parameters.names.size())
            return "got an unexpected keyword argument '" + key + "'";
        // Positional arguments fill the first names: with one of them, a keyword for name 0 is a
        // second value.
        if (at < args.size())
            return "got two values for '" + key + "'";
    }
    for (std::size_t i = args.size(); i < parameters.required; ++i)
        if (!kwargs.contains(parameters.names[i]))
            return "missing the argument '" + parameters.names[i] + "'";
    // Names and counts fit, so an argument's type was refused by the bound function.
    return "the arguments do not fit";
}

}  // namespace

double readPositiveNumber(py::handle value, const char* name)
{
    const bool number = !isBoolean(value) && isInstance(value, "Real");
    const double converted = number ? py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>() : 0.0;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(converted > 0.0) || !std::isfinite(converted))
        throw py::value_error(std::string(name) + ": expected a positive number, got " + shown(value));
    return converted;
}

double readRansacThreshold(py::handle value, bool pixels)
{
    const bool number = !isBoolean(value) && isInstance(value, "Real");
    const double threshold = number ? py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>() : 0.0;
    if (!(threshold > 0.0) || !std::isfinite(threshold))
        throw py::value_error("ransac: expected True or a positive threshold, got " + shown(value));
    if (!pixels && !(threshold < 1.5))
        throw py::value_error("ransac: " + shown(value) +
                              " is no inlier threshold for rays: expected an angle in radians above 0 and below 1.5 "
                              "(86 degrees); a threshold in pixels needs pixels with camera=");
    return threshold;
}

std::size_t readPositiveCount(py::handle value, const char* name)
{
    const bool whole = !isBoolean(value) && isInstance(value, "Integral");
    long long count = 0;
    if (whole) {
        const py::int_ integer(py::reinterpret_borrow<py::object>(value));
        int overflow = 0;
        count = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
        // Only a huge positive value saturates; a huge negative one comes back as -1 and fails the
        // test below.
        if (overflow > 0)
            return SIZE_MAX;
    }
    if (count < 1)
        throw py::value_error(std::string(name) + ": expected a positive count, got " + shown(value));
    return std::size_t(count);
}

// Call it after the function is bound: the docstring is read here, and pybind11 tries overloads in
// the order they were added, so this one must come last.
void refuseOtherArguments(py::module_& module, const char* name)
{
    const std::string doc = py::str(module.attr(name).attr("__doc__")).cast<std::string>();
    const std::string signature = doc.substr(0, doc.find('\n'));
    const std::string shown = signature.substr(0, signature.find(" ->"));
    const Parameters parameters = parametersOf(shown);
    module.def(name, [shown, parameters](const py::args& args, const py::kwargs& kwargs) -> py::object {
        throw py::type_error(shown + ": " + whatIsWrong(parameters, args, kwargs));
    });
}

}  // namespace veltrane_python
