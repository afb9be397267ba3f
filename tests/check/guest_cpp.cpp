// A C++ program for hashmap-check --run: a hash in an anonymous namespace
// and a map made by a class's method in a namespace, which the report
// names as the source spells them.
#include <hashmap.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::uint64_t fnv1a(const char *key) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (; *key != '\0'; ++key) {
        hash = (hash ^ static_cast<unsigned char>(*key)) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace

namespace store {

class Registry {
  public:
    static hm_map *make();
};

hm_map *Registry::make() { return hm_create(16, fnv1a, 0.75f); }

}  // namespace store

int main() {
    hm_map *map = store::Registry::make();
    bool stored = map != nullptr;
    for (int i = 0; stored && i < 100; ++i) {
        stored = hm_put(map, std::to_string(i).c_str(), map);
    }
    std::printf("%zu keys\n", stored ? hm_size(map) : 0);
    hm_destroy(map);
    return stored ? 0 : 1;
}
