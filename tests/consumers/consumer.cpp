// The C++ consumer: the same header, from C++ with extern "C" linkage.
#include <hashmap.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct Destroy {
    void operator()(hm_map *map) const { hm_destroy(map); }
};

uint64_t length_hash(const char *key) { return std::char_traits<char>::length(key); }

int counter = 0;
void *make_counter() { return &counter; }

}  // namespace

int main() {
    std::unique_ptr<hm_map, Destroy> map(hm_create(1, length_hash, 1.0f));
    bool ok = map != nullptr;
    // The repeated words bring back the pointer stored at their first insertion, so each pass
    // increments the same counter.
    for (const char *word : {"to", "be", "or", "not", "to", "be"}) {
        ++*static_cast<int *>(hm_get_or_put_if_absent(map.get(), word, make_counter));
    }
    // Growth tests the size before inserting: 2 / 1 and 3 / 2 exceed 1.0, so four distinct words
    // leave four buckets.
    ok = ok && counter == 6 && hm_size(map.get()) == 4 && hm_capacity(map.get()) == 4;
    std::puts(ok ? "consumer: ok" : "consumer: FAILED");
    return ok ? 0 : 1;
}
