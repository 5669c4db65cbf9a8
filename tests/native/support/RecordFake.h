// Records of the native tests: fields kept in memory, and every call any of them gets written
// to one shared list, so that the order of the record-store calls can be checked.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/Record.h"

namespace transpos {
namespace fake {

// The calls of every record of one test, in the order they came, as "name.Call(args)"; a
// cookie resolved into a new client as "resolve(name)".
using CallList = std::vector<std::wstring>;

struct RecordData;
// The records behind the cookies that still resolve.
using CookieTable = std::map<uint32_t, std::shared_ptr<RecordData>>;

// One record as the store holds it; clients of it (FakeRecord) share it, as the store's
// record objects share a record.
struct RecordData {
    std::wstring name;
    std::map<std::wstring, FieldValue> fields;
    std::map<long, std::wstring> texts;              // query 11 by selector
    std::vector<std::shared_ptr<RecordData>> table;  // query 4
    std::map<std::wstring, std::shared_ptr<RecordData>> byKey, byName;
    std::vector<std::shared_ptr<RecordData>> entries;  // query 6
    std::map<long, int> entryLag;                      // fetches of an entry that give nothing
    // Values a field gives on its successive reads, the last one repeated (a record that
    // changes while it is read).
    std::map<std::wstring, std::vector<FieldValue>> changing;
    long nextHandle = 100;
    uint32_t cookie = 0;                // its registration in the interface table, given by the store
    std::vector<ReplaceWatch> watches;  // of the clients made to learn of "OnReplace"

    // The store's "OnReplace" to every client made with a watch.
    void FireReplace();

    // The field's value, Empty when absent.
    FieldValue Field(const std::wstring& field) const;
    // The value a read gets: the next of a changing field's values, else the field's.
    FieldValue NextRead(const std::wstring& field);
    std::wstring Text(const std::wstring& field) const;  // a text field's text, else empty
};

class FakeRecord final : public IRecord {
public:
    FakeRecord(std::shared_ptr<RecordData> data, std::shared_ptr<CallList> calls,
               std::shared_ptr<CookieTable> cookies)
        : m_data(std::move(data)), m_calls(std::move(calls)), m_cookies(std::move(cookies)) {}

    std::wstring GetString(const std::wstring& name) override;
    long GetLong(const std::wstring& name, long def) override;
    int64_t GetInt64(const std::wstring& name, int64_t def) override;
    std::wstring GetText(const std::wstring& name) override;
    std::unique_ptr<KeptField> KeepField(const std::wstring& name) override;
    long BeginUpdate() override;
    void SetField(long handle, const std::wstring& name, const FieldValue& value) override;
    void RestoreField(long handle, const std::wstring& name, const KeptField& value) override;
    void EndUpdate(long handle) override;
    std::optional<std::wstring> QueryText(long selector) override;
    long RecordCount() override;
    RecordPtr GetAt(long index) override;
    RecordPtr GetByName(const std::wstring& name) override;
    void Lock(long lock) override;
    long EntryCount() override;
    RecordLookup LookupAt(long index, std::optional<uint32_t> known, const ReplaceWatch& watch) override;
    RecordLookup LookupByKey(const std::wstring& key, std::optional<uint32_t> known,
                             const ReplaceWatch& watch) override;
    RecordLookup LookupByName(const std::wstring& name, std::optional<uint32_t> known,
                              const ReplaceWatch& watch) override;
    std::optional<uint32_t> EntryCookie(long index) override;
    RecordPtr Resolve(uint32_t cookie) override;
    uint32_t GetGitCookie() override;

    RecordData& Data() { return *m_data; }

private:
    void Note(const std::wstring& call);
    RecordPtr Client(const std::shared_ptr<RecordData>& data);
    RecordPtr Resolved(const std::shared_ptr<RecordData>& data);  // a client made from a cookie
    RecordLookup Found(const std::shared_ptr<RecordData>& data, std::optional<uint32_t> known,
                       const ReplaceWatch& watch);

    std::shared_ptr<RecordData> m_data;
    std::shared_ptr<CallList> m_calls;
    std::shared_ptr<CookieTable> m_cookies;
};

// A store of records for one test: each record is made by name and handed out as clients
// that share the test's call list.
class Store {
public:
    std::shared_ptr<RecordData> Make(const std::wstring& name);
    std::unique_ptr<FakeRecord> Open(const std::shared_ptr<RecordData>& data);
    CallList& Calls() { return *m_calls; }
    // The calls whose text starts with one of the prefixes, in order.
    std::vector<std::wstring> CallsOf(std::initializer_list<const wchar_t*> prefixes) const;
    void Forget() { m_calls->clear(); }
    // The record a registration cookie names; NULL for none.
    std::shared_ptr<RecordData> ByCookie(uint32_t cookie) const;
    // The record's cookie no longer resolves (the store let the record go).
    void Revoke(const std::shared_ptr<RecordData>& data) { m_byCookie->erase(data->cookie); }

private:
    std::shared_ptr<CallList> m_calls = std::make_shared<CallList>();
    std::shared_ptr<CookieTable> m_byCookie = std::make_shared<CookieTable>();
    uint32_t m_nextCookie = 1;
};

}  // namespace fake
}  // namespace transpos
