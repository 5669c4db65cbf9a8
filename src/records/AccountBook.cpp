/*
 * Finds an account's record by searching the topics under one shared object, and keeps what later
 * calls reuse: the permissions record of the last match and a map from account key to topic.
 * LearnAccountTopics fills the map; FindAccount tries the mapped topic first and then walks the
 * topic list. Permission reads whatever record the last successful lookup left, so it has to
 * follow the lookup for the account in question.
 */
#include "records/AccountBook.h"

#include "base/Format.h"
#include "records/AccountTopicList.h"
#include "records/RecordStoreContract.h"

namespace transpos {

void CAccountBook::SetAccounts(RecordPtr accounts) {
    // The first object stays: a later one is dropped until TakeAccounts has emptied the book.
    if (m_pAccounts.load() || !accounts) return;
    // Owned before it is published, so a reader of the atomic pointer finds a live object.
    m_ownedAccounts = std::move(accounts);
    m_pAccounts = m_ownedAccounts.get();
}

RecordPtr CAccountBook::TakeAccounts() {
    // Unpublished first, so IsAccounts stops matching before the caller can release the object.
    m_pAccounts = nullptr;
    return std::move(m_ownedAccounts);
}

std::wstring CAccountBook::Permission(const wchar_t* name) {
    return m_pPermissions ? m_pPermissions->GetString(name) : std::wstring();
}

bool CAccountBook::IsCtpAdapter(const std::wstring& brokerID, const std::wstring& account) {
    // A found account also becomes the one Permission answers for.
    RecordPtr record = FindAccount(brokerID, account);
    return record && record->GetString(L"Adapter") == L"CTP";
}

RecordPtr CAccountBook::FindAccount(const std::wstring& strBrokerID, const std::wstring& strAccount) {
    // Its callers hold m_mtxRollOver, so the stop cannot take it away meanwhile.
    IRecord* accounts = m_pAccounts;
    if (!accounts) return nullptr;
    std::wstring key = Format(L"%s:%s", strBrokerID, strAccount);
    std::wstring known;
    bool inMap = false;
    {
        // Held for the copy alone; the store calls below run without it.
        std::lock_guard<std::mutex> lock(m_csAccountTopic);
        auto it = m_mapAccountTopic.find(key);
        if (it != m_mapAccountTopic.end()) {
            known = it->second;
            inMap = true;
        }
    }

    // One topic's records; a match makes the topic's permissions current and ends the lookup.
    auto search = [&](IRecord& topic) -> RecordPtr {
        long count = topic.RecordCount();
        for (long i = 0; i < count; ++i) {
            RecordPtr record = topic.GetAt(i);
            if (!record) continue;
            if (record->GetString(L"BrokerID") == strBrokerID &&
                record->GetString(L"Account") == strAccount) {
                m_pPermissions.reset();
                // Null when the topic yields no such record, and Permission then gives empty
                // texts. A failed lookup does not get here and leaves the earlier permissions
                // current.
                m_pPermissions = topic.GetByKey(L"Permissions");
                return record;
            }
        }
        return nullptr;
    };
    auto searchByName = [&](const std::wstring& name) -> RecordPtr {
        RecordPtr topic = accounts->GetByName(name);
        return topic ? search(*topic) : nullptr;
    };

    // The map names the usual topic; a topic that no longer holds the account falls through.
    if (inMap) {
        if (RecordPtr found = searchByName(known)) return found;
    }
    std::optional<std::wstring> list = accounts->QueryText(recordstore::kTextTopicList);
    if (!list) return nullptr;
    for (const std::wstring& name : AccountTopicNames(*list))
        if (RecordPtr found = searchByName(name)) return found;
    return nullptr;
}

void CAccountBook::LearnAccountTopics(IRecord& accounts) {
    std::optional<std::wstring> list = accounts.QueryText(recordstore::kTextTopicList);
    if (!list) return;
    for (const std::wstring& name : AccountTopicNames(*list)) {
        RecordPtr topic = accounts.GetByName(name);
        if (!topic) continue;
        long n = topic->RecordCount();
        for (long i = 0; i < n; ++i) {
            RecordPtr account = topic->GetAt(i);
            if (!account) continue;
            std::wstring broker = account->GetString(L"BrokerID");
            std::wstring number = account->GetString(L"Account");
            std::wstring accountTopic = CutAccountTopic(account->GetString(L"AccountTopic"));
            // Taken per account, after the store calls, so lookups need not wait for the whole
            // walk; they may see a partly filled map. A key met twice keeps the later topic.
            std::lock_guard<std::mutex> lock(m_csAccountTopic);
            m_mapAccountTopic[Format(L"%s:%s", broker, number)] = accountTopic;
        }
    }
}

std::wstring CAccountBook::AccountTopic(const std::wstring& key) const {
    std::lock_guard<std::mutex> lock(m_csAccountTopic);
    auto it = m_mapAccountTopic.find(key);
    return it == m_mapAccountTopic.end() ? std::wstring() : it->second;
}

size_t CAccountBook::AccountTopicCount() const {
    std::lock_guard<std::mutex> lock(m_csAccountTopic);
    return m_mapAccountTopic.size();
}

}  // namespace transpos
