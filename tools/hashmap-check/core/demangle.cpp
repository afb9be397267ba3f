// C++ names as the programmer wrote them, for the C code that names the
// program's functions: the one piece of the tool that needs the C++
// runtime's demangler.
#include "core/demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Where the parameter list of a demangled function name begins: the last
// parenthesised group, past any qualifiers after it (" const", " &"), or
// the end where there is none.
size_t parameters_at(const char *name) {
    size_t end = std::strlen(name);
    static const char *const qualifiers[] = {" const", " volatile", " &&", " &", " noexcept"};
    for (bool cut = true; cut;) {
        cut = false;
        for (const char *qualifier : qualifiers) {
            const size_t length = std::strlen(qualifier);
            if (end >= length && std::strncmp(name + end - length, qualifier, length) == 0) {
                end -= length;
                cut = true;
            }
        }
    }
    if (end == 0 || name[end - 1] != ')') {
        return std::strlen(name);
    }
    size_t depth = 0;
    for (size_t at = end; at-- > 0;) {
        if (name[at] == ')') {
            ++depth;
        } else if (name[at] == '(' && --depth == 0) {
            return at > 0 ? at : std::strlen(name);
        }
    }
    return std::strlen(name);
}

// The standard library's names as people write them: its typedefs for
// the strings, and no inline namespace.
struct rewrite {
    const char *from;
    const char *to;
};
const rewrite rewrites[] = {
    {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "std::string"},
    {"std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "std::string"},
    {"std::basic_string_view<char, std::char_traits<char> >", "std::string_view"},
    {"std::__cxx11::", "std::"},
};

// Replaces every `from` in `name` with a `to` no longer than it.
void replace_all(std::string &name, const char *from, const char *to) {
    const size_t length = std::strlen(from);
    for (size_t at = name.find(from); at != std::string::npos; at = name.find(from, at)) {
        name.replace(at, length, to);
        at += std::strlen(to);
    }
}

// Drops a container's default allocator, ", std::allocator<T> >", where T
// is the container's first argument, as its user wrote none.
void drop_default_allocators(std::string &name) {
    static const char marker[] = ", std::allocator<";
    for (size_t at = name.find(marker); at != std::string::npos; at = name.find(marker, at)) {
        size_t depth = 0;
        size_t end = at + std::strlen(marker) - 1;
        for (; end < name.size(); ++end) {
            depth += name[end] == '<';
            if (name[end] == '>' && --depth == 0) {
                break;
            }
        }
        if (end >= name.size()) {
            return;
        }
        size_t cut = end + 1;
        if (cut + 1 < name.size() && name[cut] == ' ' && name[cut + 1] == '>') {
            ++cut;
        }
        name.erase(at, cut - at);
    }
}

// Where the name proper begins, past a function template's return type:
// after the last space outside brackets, where the name ends in a template
// argument list ("unsigned long thash<3>" is thash<3>).
size_t name_at(const std::string &name) {
    if (name.empty() || name.back() != '>' || name.find("operator") != std::string::npos) {
        return 0;
    }
    int depth = 0;
    size_t at = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        depth += c == '<' || c == '(' ? 1 : c == '>' || c == ')' ? -1 : 0;
        if (c == ' ' && depth == 0) {
            at = i + 1;
        }
    }
    return at;
}

// "main::{lambda(char const*)#1}::_FUN" is "lambda in main", as a reader
// finds it: the function that holds the lambda, without its parameters.
bool name_lambda(std::string &name) {
    const size_t at = name.find("::{lambda(");
    if (at == std::string::npos) {
        return false;
    }
    std::string outer = name.substr(0, at);
    outer.resize(parameters_at(outer.c_str()));
    name = "lambda in " + outer.substr(name_at(outer));
    return true;
}

}  // namespace

extern "C" char *source_name(const char *symbol) {
    if (symbol == nullptr) {
        return nullptr;
    }
    // A dot is in no C identifier and no mangled name: what follows it is
    // the compiler's, a copy of the function (".isra.0", ".constprop.1",
    // ".part.2", ".cold", ".llvm.1234").
    const char *dot = std::strchr(symbol, '.');
    const size_t length =
        dot != nullptr && dot != symbol ? size_t(dot - symbol) : std::strlen(symbol);
    char *plain = static_cast<char *>(std::malloc(length + 1));
    if (plain == nullptr) {
        return nullptr;
    }
    std::memcpy(plain, symbol, length);
    plain[length] = '\0';
    if (std::strncmp(plain, "_Z", 2) != 0) {
        return plain;
    }
    int status = 0;
    char *full = abi::__cxa_demangle(plain, nullptr, nullptr, &status);
    if (status != 0 || full == nullptr) {
        std::free(full);
        return plain;
    }
    std::free(plain);
    full[parameters_at(full)] = '\0';
    std::string name;
    try {
        name = full;
        for (const rewrite &r : rewrites) {
            replace_all(name, r.from, r.to);
        }
        drop_default_allocators(name);
        // The demangler's "> >", and what a rewrite leaves before a '>'.
        replace_all(name, " >", ">");
        if (!name_lambda(name)) {
            name.erase(0, name_at(name));
        }
    } catch (...) {
        return full;  // out of memory: the demangler's own name
    }
    char *out = static_cast<char *>(std::realloc(full, name.size() + 1));
    if (out == nullptr) {
        return full;
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    return out;
}
