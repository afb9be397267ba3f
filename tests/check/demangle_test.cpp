// Names as the report prints them: a C++ one's namespaces and classes
// kept, its parameter list and qualifiers dropped; a C name left alone;
// the suffix of a compiler's copy of a function dropped from either.
#include "run/demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SourceName, KeepsScopesAndDropsParametersAndCloneSuffixes) {
    const struct {
        const char *mangled;
        const char *name;
    } cases[] = {
        {"_ZN12_GLOBAL__N_15fnv1aEPKc", "(anonymous namespace)::fnv1a"},
        {"_ZN5store8Registry4makeEv", "store::Registry::make"},
        {"_ZNK3Foo3barEv", "Foo::bar"},                      // a const method
        {"_ZN3FooclEi", "Foo::operator()"},                  // its own parentheses kept
        {"_ZN1A1fIPFviEEEvT_", "void A::f<void (*)(int)>"},  // a template's stay
        {"fnv1a", "fnv1a"},                                  // a C name
        {"_Znot-a-name", "_Znot-a-name"},                    // no C++ name at all
        {"make_table.isra.0", "make_table"},                 // copies that gcc makes
        {"load.constprop.0.isra.0", "load"},
        {"main.cold", "main"},
        {"_ZN5store8Registry4makeEv.part.0", "store::Registry::make"},
        {"helper.llvm.4242", "helper"},  // and clang
    };
    for (const auto &c : cases) {
        char *name = source_name(c.mangled);
        ASSERT_NE(name, nullptr) << c.mangled;
        EXPECT_EQ(std::string(name), c.name) << c.mangled;
        std::free(name);
    }
    EXPECT_EQ(source_name(nullptr), nullptr);
}

}  // namespace
