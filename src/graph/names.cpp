// Case-insensitive name comparison, hashing and heap copies of texts.
#include <cstring>
#include <new>

#include "driver/driver.h"
#include "graph/graph.h"

namespace {

constexpr unsigned char fold(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

int names_equal(const char* a, const char* b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    while (*pa != 0 && fold(*pa) == fold(*pb)) {
        ++pa;
        ++pb;
    }
    return fold(*pa) - fold(*pb);
}

bool names_match(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::uint64_t name_hash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
    for (const char c : text) {
        hash ^= fold(static_cast<unsigned char>(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

char* copy_string(char* old, std::string_view text) {
    // The old text goes only once the copy is made, so text may lie inside it.
    char* const copy = new (std::nothrow) char[text.size() + 1];
    if (copy == nullptr) fatal_error({"No memory for name"});
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    delete[] old;
    return copy;
}
