/*
 * Finds an account's record by broker and account number among the topics of the accounts object.
 * LearnAccountTopics fills a map from "broker:account" to a topic name; FindAccount tries that
 * topic first and then goes through the topic list. Resolved topics and records are kept, and
 * their cookies are offered again at the next lookup. A successful search also selects the
 * Permissions record that Permission reads, so its answers belong to the account found last.
 */
#include "records/AccountBook.h"

#include "base/Format.h"
#include "records/AccountTopicList.h"
#include "records/RecordStoreContract.h"

namespace transpos {

void CAccountBook::SetAccounts(RecordPtr accounts) {
    // The first accounts object stays until TakeAccounts; a later one is ignored.
    if (m_pAccounts.load() || !accounts) return;
    m_ownedAccounts = std::move(accounts);
    // Published after the owner is set, so a reader that sees the pointer finds an object behind
    // it.
    m_pAccounts = m_ownedAccounts.get();
}

RecordPtr CAccountBook::TakeAccounts() {
    // The plain pointer is cleared before ownership goes to the caller, so a later search finds no
    // accounts and returns NULL.
    m_pAccounts = nullptr;
    m_keptTopics.clear();
    return std::move(m_ownedAccounts);
}

void CAccountBook::DropPermissions() {
    // This pointer only borrows what m_keptPermissions owns, so it is cleared before the owner
    // lets go.
    m_pPermissions = nullptr;
    m_keptPermissions.Drop();
    m_keptTopics.clear();
}

std::wstring CAccountBook::Permission(const wchar_t* name) {
    return m_pPermissions ? m_pPermissions->GetString(name) : std::wstring();
}

bool CAccountBook::IsCtpAdapter(const std::wstring& brokerID, const std::wstring& account) {
    // This search moves the selected permissions too when it finds the account.
    IRecord* record = FindAccount(brokerID, account);
    return record && record->GetString(L"Adapter") == L"CTP";
}

IRecord* CAccountBook::FindAccount(const std::wstring& strBrokerID, const std::wstring& strAccount) {
    // Its callers hold m_mtxRollOver, so the stop cannot take it away meanwhile.
    IRecord* accounts = m_pAccounts;
    if (!accounts) return nullptr;
    std::wstring key = Format(L"%s:%s", strBrokerID, strAccount);
    std::wstring known;
    bool inMap = false;
    {
        // The lock covers only the map, and the name is copied out, so no store call runs under
        // it.
        std::lock_guard<std::mutex> lock(m_csAccountTopic);
        auto it = m_mapAccountTopic.find(key);
        if (it != m_mapAccountTopic.end()) {
            known = it->second;
            inMap = true;
        }
    }
    // The map names the usual topic; a topic that no longer holds the account falls through.
    if (inMap) {
        if (IRecord* found = SearchTopicNamed(*accounts, known, strBrokerID, strAccount)) return found;
    }
    std::optional<std::wstring> list = accounts->QueryText(recordstore::kTextTopicList);
    if (!list) return nullptr;
    for (const std::wstring& name : AccountTopicNames(*list))
        if (IRecord* found = SearchTopicNamed(*accounts, name, strBrokerID, strAccount)) return found;
    return nullptr;
}

IRecord* CAccountBook::SearchTopicNamed(IRecord& accounts, const std::wstring& name,
                                        const std::wstring& brokerID, const std::wstring& account) {
    KeptTopic& kept = m_keptTopics[name];
    // When Refresh returns true the account slots are emptied, since they were filled from the
    // topic held before.
    if (kept.topic.Refresh([&](std::optional<uint32_t> cookie, const ReplaceWatch& watch) {
            return accounts.LookupByName(name, cookie, watch);
        }))
        kept.accounts.clear();
    std::shared_ptr<IRecord> topic = kept.topic.Get();
    if (!topic) {
        // Indexing by name inserted an entry even for a topic that does not exist. Erasing it ends
        // the reference kept, so nothing may use it afterwards.
        m_keptTopics.erase(name);
        return nullptr;
    }
    return SearchTopic(*topic, kept.accounts, brokerID, account);
}

IRecord* CAccountBook::SearchTopic(IRecord& topic, std::vector<KeptRecord>& kept,
                                   const std::wstring& brokerID, const std::wstring& account) {
    long count = topic.RecordCount();
    // Slot i belongs to index i: growth adds empty slots and shrinking drops the surplus, with the
    // remaining ones refreshed as the loop reaches them.
    kept.resize(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        KeptRecord& slot = kept[static_cast<size_t>(i)];
        slot.Refresh([&](std::optional<uint32_t> cookie, const ReplaceWatch& watch) {
            return topic.LookupAt(i, cookie, watch);
        });
        IRecord* record = slot.Get().get();
        if (!record) continue;
        if (record->GetString(L"BrokerID") == brokerID && record->GetString(L"Account") == account) {
            // Cleared first, because the refresh may release the record it points to.
            m_pPermissions = nullptr;
            m_keptPermissions.Refresh([&](std::optional<uint32_t> cookie, const ReplaceWatch& watch) {
                return topic.LookupByKey(L"Permissions", cookie, watch);
            });
            m_pPermissions = m_keptPermissions.Get().get();
            // The slot still owns this record; the pointer is good only until the slot is
            // refreshed to another record or the kept topics are cleared.
            return record;
        }
    }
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
            std::lock_guard<std::mutex> lock(m_csAccountTopic);
            // The key must have the form FindAccount builds: broker B1 and number 77 give "B1:77".
            // If two topics list the same account, the later one wins.
            m_mapAccountTopic[Format(L"%s:%s", broker, number)] = accountTopic;
        }
    }
}

std::wstring CAccountBook::AccountTopic(const std::wstring& key) const {
    std::lock_guard<std::mutex> lock(m_csAccountTopic);
    auto it = m_mapAccountTopic.find(key);
    // An unknown account and one stored with an empty topic both read as empty.
    return it == m_mapAccountTopic.end() ? std::wstring() : it->second;
}

size_t CAccountBook::AccountTopicCount() const {
    std::lock_guard<std::mutex> lock(m_csAccountTopic);
    return m_mapAccountTopic.size();
}

}  // namespace transpos
