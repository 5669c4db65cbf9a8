// The transfer key that a NewOrder(1) or covered child carries in its "DelayTransKey": the
// key prefix followed by digits, unique within an instance and practically unique across
// instances that share the prefix.
#pragma once

#include <cstdint>
#include <string>

namespace transpos {

// Digits of an instance's tag; every key of the instance carries them at a fixed width, so
// that the sequence after them can never run into them (a tag 1 with sequence 23 and a tag 12
// with sequence 3 no longer read alike).
constexpr int kTransKeyTagDigits = 8;

// A tag for a new instance, from 0 to 10^kTransKeyTagDigits - 1: drawn from the platform's
// random source mixed with the clock and a per-process counter, so that instances made in the
// same second (or on a platform whose random source is weak) still differ.
uint32_t NewTransKeyTag();

// prefix, the tag zero-padded to its fixed width, then the sequence in decimal.
std::wstring TransKeyText(const std::wstring& prefix, uint32_t tag, int64_t seq);

// An instance's transfer keys: its prefix (the start text), its tag and the sequence, used
// under m_mtxRollOver.
class CTransKeys {
public:
    void SetPrefix(const std::wstring& prefix) { m_strKeyPrefix = prefix; }
    const std::wstring& Prefix() const { return m_strKeyPrefix; }
    // The next key of the sequence.
    std::wstring MakeTransKey();
    long KeySeq() const { return m_nKeySeq; }

private:
    std::wstring m_strKeyPrefix;
    long m_nKeySeq = 1;
    uint32_t m_nKeyTag = NewTransKeyTag();  // the digits every transfer key of this instance carries
};

}  // namespace transpos
