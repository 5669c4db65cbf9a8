// Input of the fuzz targets: fields separated by NUL bytes, each read as UTF-8, so that seed
// files stay readable. Integer fields are decimal; a 32-bit one wraps, so 2147483648 gives the
// missing-value marker. A missing field is empty (and 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Text.h"

// A failed check is a crash for the fuzzer: it keeps the input and stops.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzz {

class Fields {
public:
    Fields(const uint8_t* data, size_t size) : m_p(reinterpret_cast<const char*>(data)), m_end(m_p + size) {}

    std::string Bytes() {
        const char* start = m_p;
        while (m_p < m_end && *m_p != '\0') ++m_p;
        std::string field(start, m_p);
        if (m_p < m_end) ++m_p;
        return field;
    }

    std::wstring Text() { return transpos::FromUtf8(Bytes()); }

    int64_t Int64() {
        std::string field = Bytes();
        return std::strtoll(field.c_str(), nullptr, 10);
    }

    int32_t Int32() { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Int64()))); }

private:
    const char* m_p;
    const char* m_end;
};

}  // namespace fuzz
