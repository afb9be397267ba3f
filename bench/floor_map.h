// The design floor: libhashmap's design with nothing around it. The same
// entry records (next, value, hash, then the key inline in one malloc
// block), the same power-of-two table starting at 128 buckets, the same
// chains appended at the tail and compared by string, the same growth rule
// and order-keeping split. What it leaves out is the library boundary: the
// hash is a template parameter the compiler inlines, every call is inlined
// into the benchmark, and nothing is checked. libhashmap's time over this
// one's is what the API and the library's care cost.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <typename Hash>
class FloorMap {
    struct Entry {
        Entry *next;
        void *value;
        uint64_t hash;
        char *key() { return reinterpret_cast<char *>(this + 1); }
    };

    Entry **buckets_;
    size_t capacity_;
    size_t size_ = 0;
    double grow_above_;
    float max_load_factor_;

    Entry **find_link(uint64_t hash, const char *key) {
        Entry **link = &buckets_[hash & (capacity_ - 1)];
        while (*link != nullptr &&
               ((*link)->key()[0] != key[0] || std::strcmp((*link)->key(), key) != 0)) {
            link = &(*link)->next;
        }
        return link;
    }

    void grow() {
        const size_t old_capacity = capacity_;
        auto **buckets = static_cast<Entry **>(std::calloc(old_capacity * 2, sizeof(Entry *)));
        for (size_t i = 0; i < old_capacity; ++i) {
            Entry **low = &buckets[i];
            Entry **high = &buckets[i + old_capacity];
            for (Entry *entry = buckets_[i]; entry != nullptr; entry = entry->next) {
                Entry **&tail = (entry->hash & old_capacity) != 0 ? high : low;
                *tail = entry;
                tail = &entry->next;
            }
            *low = nullptr;
            *high = nullptr;
        }
        std::free(static_cast<void *>(buckets_));
        buckets_ = buckets;
        capacity_ = old_capacity * 2;
        grow_above_ = static_cast<double>(max_load_factor_) * static_cast<double>(capacity_);
    }

  public:
    explicit FloorMap(size_t capacity = 128, float max_load_factor = 0.75f)
        : buckets_(static_cast<Entry **>(std::calloc(capacity, sizeof(Entry *)))),
          capacity_(capacity),
          grow_above_(static_cast<double>(max_load_factor) * static_cast<double>(capacity)),
          max_load_factor_(max_load_factor) {}
    FloorMap(const FloorMap &) = delete;
    FloorMap &operator=(const FloorMap &) = delete;
    ~FloorMap() {
        for (size_t i = 0; i < capacity_; ++i) {
            for (Entry *entry = buckets_[i]; entry != nullptr;) {
                Entry *next = entry->next;
                std::free(entry);
                entry = next;
            }
        }
        std::free(static_cast<void *>(buckets_));
    }

    void *get(const char *key) {
        Entry *entry = *find_link(Hash{}(key), key);
        return entry != nullptr ? entry->value : nullptr;
    }

    template <typename Supply>
    void *get_or_put(const char *key, Supply &&supply) {
        const uint64_t hash = Hash{}(key);
        Entry **link = find_link(hash, key);
        if (*link != nullptr) {
            return (*link)->value;
        }
        if (static_cast<double>(size_) > grow_above_) {
            grow();
            link = &buckets_[hash & (capacity_ - 1)];
            while (*link != nullptr) {
                link = &(*link)->next;
            }
        }
        const size_t length = std::strlen(key);
        auto *entry = static_cast<Entry *>(std::malloc(sizeof(Entry) + length + 1));
        entry->next = nullptr;
        entry->hash = hash;
        std::memcpy(entry->key(), key, length + 1);
        *link = entry;
        ++size_;
        entry->value = supply();
        return entry->value;
    }

    bool put(const char *key, void *value) {
        return get_or_put(key, [value] { return value; }) != nullptr;
    }

    void *erase(const char *key) {
        Entry **link = find_link(Hash{}(key), key);
        Entry *entry = *link;
        if (entry == nullptr) {
            return nullptr;
        }
        *link = entry->next;
        void *value = entry->value;
        std::free(entry);
        --size_;
        return value;
    }
};
