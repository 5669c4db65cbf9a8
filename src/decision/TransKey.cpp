/*
 * Produces transfer keys from a prefix, a tag drawn once per instance and a sequence number that
 * advances with each key. The tag separates instances sharing a prefix, and the sequence separates
 * keys within one instance.
 */
#include "decision/TransKey.h"

#include <atomic>
#include <chrono>
#include <random>

namespace transpos {

namespace {

// splitmix64: spreads every input bit over the result.
uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

constexpr uint32_t TagLimit() {
    uint32_t limit = 1;
    // The product must fit 32 bits, so kTransKeyTagDigits can be at most 9.
    for (int i = 0; i < kTransKeyTagDigits; ++i) limit *= 10;
    return limit;
}

}  // namespace

uint32_t NewTransKeyTag() {
    static std::atomic<uint64_t> s_count{0};
    uint64_t seed = Mix(s_count.fetch_add(1) + 1);
    try {
        std::random_device device;
        seed ^= Mix((static_cast<uint64_t>(device()) << 32) ^ device());
    } catch (...) {
        // No random source: the clock and the counter still keep instances apart.
    }
    seed ^= Mix(static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    seed ^= Mix(reinterpret_cast<uintptr_t>(&s_count));
    return static_cast<uint32_t>(Mix(seed) % TagLimit());
}

std::wstring TransKeyText(const std::wstring& prefix, uint32_t tag, int64_t seq) {
    // The modulo keeps the tag within its width; a longer text would make the unsigned padding
    // count below wrap. Prefix "K", tag 12 and sequence 3 give "K000000123".
    std::wstring digits = std::to_wstring(tag % TagLimit());
    std::wstring key = prefix;
    key.append(kTransKeyTagDigits - digits.size(), L'0');
    key += digits;
    key += std::to_wstring(seq);
    return key;
}

std::wstring CTransKeys::MakeTransKey() {
    std::wstring key = TransKeyText(m_strKeyPrefix, m_nKeyTag, m_nKeySeq);
    m_nKeySeq += 1;
    return key;
}

}  // namespace transpos
