// One owner template for every kind of handle, portable so that the logic owning handles of
// a system it reaches through a table of calls needs no system header.
#pragma once

namespace transpos {

// Owns one handle of a kind that Traits names: its empty value is NULL, Traits::Valid
// tells a real handle from a failure value, and Traits::Close gives it back once.
template <typename H, typename Traits>
class UniqueOwner {
public:
    UniqueOwner() = default;
    explicit UniqueOwner(H h) : m_h(Traits::Valid(h) ? h : nullptr) {}
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    UniqueOwner(UniqueOwner&& o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    UniqueOwner& operator=(UniqueOwner&& o) noexcept {
        if (this != &o) {
            Reset(o.m_h);
            o.m_h = nullptr;
        }
        return *this;
    }
    ~UniqueOwner() { Reset(); }

    void Reset(H h = nullptr) {
        if (m_h) Traits::Close(m_h);
        m_h = Traits::Valid(h) ? h : nullptr;
    }
    H Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    H m_h = nullptr;
};

}  // namespace transpos
