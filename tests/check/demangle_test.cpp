// Names as the report prints them: a C++ one's namespaces and classes
// kept, its parameter list, qualifiers and a template's return type
// dropped, the standard strings by their typedefs and a lambda by its
// function; a C name left alone; the suffix of a compiler's copy of a
// function dropped from either.
#include "core/demangle.h"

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
        {"_ZNK3Foo3barEv", "Foo::bar"},                 // a const method
        {"_ZN3FooclEi", "Foo::operator()"},             // its own parentheses kept
        {"_ZN1A1fIPFviEEEvT_", "A::f<void (*)(int)>"},  // a template's stay, its return type goes
        {"_Z5thashILi3EEmPKc", "thash<3>"},
        {"fnv1a", "fnv1a"},                   // a C name
        {"_Znot-a-name", "_Znot-a-name"},     // no C++ name at all
        {"make_table.isra.0", "make_table"},  // copies that gcc makes
        {"load.constprop.0.isra.0", "load"},
        {"main.cold", "main"},
        {"_ZN5store8Registry4makeEv.part.0", "store::Registry::make"},
        {"helper.llvm.4242", "helper"},  // and clang
        // The standard library's strings by their typedefs, default
        // allocators left out, as the source spells them.
        {"_ZN5store8RegistryINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEE4makeEv",
         "store::Registry<std::string>::make"},
        {"_ZN5store8RegistryINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEE9make_weakEv",
         "store::Registry<std::string>::make_weak"},
        {"_ZNSaINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEEC1Ev",
         "std::allocator<std::string>::allocator"},
        {"_ZN1XISt6vectorIiSaIiEEE1fEv", "X<std::vector<int>>::f"},
        {"_ZN1XISt17basic_string_viewIcSt11char_traitsIcEEE1fEv", "X<std::string_view>::f"},
        // A lambda by the function that holds it, its thunk or its call.
        {"_ZZ4mainENUlPKcE_4_FUNES0_", "lambda in main"},
        {"_ZZ4mainENKUlPKcE_clES0_", "lambda in main"},
        {"_ZZN8InternerC4EiENKUlPKcE_clES1_", "lambda in Interner::Interner"},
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
