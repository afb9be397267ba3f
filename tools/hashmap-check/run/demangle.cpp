// C++ names as the programmer wrote them, for the C code that names the
// program's functions: the one piece of the tool that needs the C++
// runtime's demangler.
#include "run/demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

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
    return full;
}
