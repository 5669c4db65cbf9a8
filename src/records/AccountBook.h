// The account book: the accounts object (hosttopic::kAccounts), the permissions record of
// the account last found, and the topic each account was learnt under.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "records/KeptRecord.h"
#include "records/Record.h"

namespace transpos {

class CAccountBook {
public:
    CAccountBook() = default;
    CAccountBook(const CAccountBook&) = delete;
    CAccountBook& operator=(const CAccountBook&) = delete;

    // The accounts object, kept from the first start that opens one to the second stop step.
    // Orders use it under m_mtxRollOver; the stop takes it away between orders and releases
    // it outside that lock, since releasing it waits for its event handler.
    bool HasAccounts() const { return m_pAccounts.load() != nullptr; }
    void SetAccounts(RecordPtr accounts);
    // Lets go of the objects kept for the account lookups too.
    RecordPtr TakeAccounts();
    // Whether an event comes from the accounts object; read without a lock.
    bool IsAccounts(const IRecord* record) const { return record && record == m_pAccounts.load(); }
    IRecord* Accounts() const { return m_pAccounts.load(); }

    // The account's record, or NULL. A match makes its topic's permissions record current.
    // The topics, accounts and permissions it reaches are kept while the store gives them
    // under the same cookies; the record is valid until the next lookup. Under m_mtxRollOver.
    IRecord* FindAccount(const std::wstring& strBrokerID, const std::wstring& strAccount);
    IRecord* Permissions() const { return m_pPermissions; }
    // Lets go of the permissions record and of every object kept for the lookups.
    void DropPermissions();
    // A text of the current permissions record; empty without one.
    std::wstring Permission(const wchar_t* name);
    bool IsCtpAdapter(const std::wstring& brokerID, const std::wstring& account);

    // Walks the accounts object's topic list and learns each account's topic.
    void LearnAccountTopics(IRecord& accounts);
    // The topic learnt for an account key "%s:%s"; empty when none.
    std::wstring AccountTopic(const std::wstring& key) const;
    size_t AccountTopicCount() const;

private:
    RecordPtr m_ownedAccounts;
    std::atomic<IRecord*> m_pAccounts{nullptr};  // read by record events without a lock
    // A topic as last looked up by name, with its account records by index.
    struct KeptTopic {
        KeptRecord topic;
        std::vector<KeptRecord> accounts;
    };
    std::map<std::wstring, KeptTopic> m_keptTopics;
    // The topic of that name looked up (kept while its cookie stays), then searched.
    IRecord* SearchTopicNamed(IRecord& accounts, const std::wstring& name, const std::wstring& brokerID,
                              const std::wstring& account);
    // One topic's records; a match makes the topic's permissions current and ends the search.
    IRecord* SearchTopic(IRecord& topic, std::vector<KeptRecord>& kept, const std::wstring& brokerID,
                         const std::wstring& account);
    KeptRecord m_keptPermissions;
    IRecord* m_pPermissions = nullptr;  // m_keptPermissions' client, or NULL
    mutable std::mutex m_csAccountTopic;
    std::map<std::wstring, std::wstring> m_mapAccountTopic;
};

}  // namespace transpos
