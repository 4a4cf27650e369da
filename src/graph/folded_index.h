// A case-folded hash index over records that carry their own chain link.
//
// The name and macro tables keep their observable lists; this index only
// answers "which record has this name" in O(1).  Records are chained through
// a member pointer and keep their hash, so the index allocates nothing per
// record and neither a lookup nor a rehash reads the texts of other records;
// the bucket array doubles as the table grows.  Allocation failure is
// reported to the caller (false), who ends the run with its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "graph/graph.h"

template <typename Record, Record* Record::*Chain, char* Record::*Text, std::uint32_t Record::*Hash>
struct FoldedIndex {
    Record** buckets = nullptr;
    std::size_t bucket_count = 0;  // a power of two, or 0 before the first insert
    std::size_t count = 0;

    Record* find(std::string_view text) const { return find(text, name_hash(text)); }

    // As find, with the text's name_hash already at hand.
    Record* find(std::string_view text, std::uint32_t hash) const {
        if (bucket_count == 0) return nullptr;
        for (Record* r = buckets[hash & (bucket_count - 1)]; r != nullptr; r = r->*Chain) {
            if (r->*Hash == hash && stored_name_matches(r->*Text, text)) return r;
        }
        return nullptr;
    }

    // Adds a record whose name (of the given name_hash) is not yet indexed.
    bool insert(Record* record, std::uint32_t hash) {
        if (count >= bucket_count && !grow()) return false;
        record->*Hash = hash;
        Record*& head = buckets[record->*Hash & (bucket_count - 1)];
        record->*Chain = head;
        head = record;
        ++count;
        return true;
    }

    void clear() {
        delete[] buckets;
        buckets = nullptr;
        bucket_count = 0;
        count = 0;
    }

private:
    bool grow() {
        const std::size_t new_count = bucket_count == 0 ? 1024 : bucket_count * 2;
        Record** const fresh = new (std::nothrow) Record*[new_count]();
        if (fresh == nullptr) return false;
        for (std::size_t i = 0; i < bucket_count; ++i) {
            Record* r = buckets[i];
            while (r != nullptr) {
                Record* const next = r->*Chain;
                Record*& head = fresh[r->*Hash & (new_count - 1)];
                r->*Chain = head;
                head = r;
                r = next;
            }
        }
        delete[] buckets;
        buckets = fresh;
        bucket_count = new_count;
        return true;
    }
};
