/*
 * Refreshes the kept client by cookie: a lookup that answers "same" leaves it alone, any other
 * answer swaps or clears it.
 */
#include "records/KeptRecord.h"

namespace transpos {

bool KeptRecord::Refresh(const Lookup& lookup) {
    bool had = static_cast<bool>(m_record);
    // Dropping first sends no cookie, so the replaced record is resolved again.
    if (m_replaced && m_replaced->load()) Drop();
    if (!m_spare) m_spare = std::make_shared<std::atomic<bool>>(false);
    RecordLookup found = lookup(m_record ? std::optional<uint32_t>(m_cookie) : std::nullopt, m_spare);
    if (found.same && m_record) return false;
    Drop();
    if (found.record) {
        m_cookie = found.cookie;
        m_record = std::move(found.record);
        m_replaced = std::move(m_spare);
        return true;
    }
    return had;
}

void KeptRecord::Drop() {
    m_record.reset();
    m_replaced.reset();
    m_cookie = 0;
}

}  // namespace transpos
