// A record whose field reads are answered by a function, for the fuzz targets that steer the
// readers with their input; it has no update, table or collection.
#pragma once

#include <functional>
#include <string>

#include "records/Record.h"

namespace transpos {
class ReadOnlyRecord final : public IRecord {
public:
    // The value one read of a field gets, for the getter its kind names.
    using Answer = std::function<FieldValue(const wchar_t* name, FieldKind kind)>;
    explicit ReadOnlyRecord(Answer answer) : m_answer(std::move(answer)) {}

    std::wstring GetString(const std::wstring& name) override {
        FieldValue v = m_answer(name.c_str(), FieldKind::Text);
        return v.Kind() == FieldKind::Text ? v.AsText() : std::wstring();
    }
    long GetLong(const std::wstring& name, long def) override {
        return ToLong(m_answer(name.c_str(), FieldKind::I4), static_cast<int32_t>(def));
    }
    int64_t GetInt64(const std::wstring& name, int64_t def) override {
        return ToInt64(m_answer(name.c_str(), FieldKind::I8), def);
    }
    std::wstring GetText(const std::wstring& name) override { return GetString(name); }
    std::unique_ptr<KeptField> KeepField(const std::wstring&) override { return nullptr; }
    long BeginUpdate() override { return -1; }
    void SetField(long, const std::wstring&, const FieldValue&) override {}
    void RestoreField(long, const std::wstring&, const KeptField&) override {}
    void EndUpdate(long) override {}
    std::optional<std::wstring> QueryText(long) override { return std::nullopt; }
    long RecordCount() override { return 0; }
    RecordPtr GetAt(long) override { return nullptr; }
    RecordPtr GetByName(const std::wstring&) override { return nullptr; }
    void Lock(long) override {}
    long EntryCount() override { return 0; }
    RecordLookup LookupAt(long, std::optional<uint32_t>, const ReplaceWatch&) override { return {}; }
    RecordLookup LookupByKey(const std::wstring&, std::optional<uint32_t>, const ReplaceWatch&) override {
        return {};
    }
    RecordLookup LookupByName(const std::wstring&, std::optional<uint32_t>, const ReplaceWatch&) override {
        return {};
    }
    std::optional<uint32_t> EntryCookie(long) override { return std::nullopt; }
    RecordPtr Resolve(uint32_t) override { return nullptr; }
    uint32_t GetGitCookie() override { return 0; }

private:
    Answer m_answer;
};

}  // namespace transpos
