// C++ names as the report prints them: namespaces and classes kept, the
// parameter list and its qualifiers dropped, a C name left alone.
#include "run/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Demangle, KeepsScopesAndDropsParameters) {
    const struct {
        const char *mangled;
        const char *name;
    } cases[] = {
        {"_ZN12_GLOBAL__N_15fnv1aEPKc", "(anonymous namespace)::fnv1a"},
        {"_ZN5store8Registry4makeEv", "store::Registry::make"},
        {"_ZNK3Foo3barEv", "Foo::bar"},                      // a const method
        {"_ZN3FooclEi", "Foo::operator()"},                  // its own parentheses kept
        {"_ZN1A1fIPFviEEEvT_", "void A::f<void (*)(int)>"},  // a template's stay
    };
    for (const auto &c : cases) {
        char *name = demangled_name(c.mangled);
        ASSERT_NE(name, nullptr) << c.mangled;
        EXPECT_EQ(std::string(name), c.name) << c.mangled;
        std::free(name);
    }
    EXPECT_EQ(demangled_name("fnv1a"), nullptr) << "a C name";
    EXPECT_EQ(demangled_name("_Znot-a-name"), nullptr) << "no C++ name at all";
    EXPECT_EQ(demangled_name(nullptr), nullptr);
}

}  // namespace
