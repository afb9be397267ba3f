// A hash from a C++ shared object, in a namespace: --hash-so names it as
// its source spells it, "plugins::fnv1a", or by its mangled name.
#include <cstdint>

namespace plugins {

std::uint64_t fnv1a(const char *key) {
    std::uint64_t hash = 14695981039346656037u;
    for (; *key != '\0'; ++key) {
        hash = (hash ^ static_cast<unsigned char>(*key)) * 1099511628211u;
    }
    return hash;
}

}  // namespace plugins
