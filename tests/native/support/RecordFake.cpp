/*
 * Backs test records with shared data: the store makes each record once and files it under a
 * cookie, and its clients hold the same data, call list and cookie table, so what one client
 * writes the others read. Named reads, writes and lookups note themselves before they look
 * anything up, so a call that finds nothing still leaves its line. The Lookup calls go through the
 * cookie table and give no client once a cookie is revoked; GetAt and GetByName open the record
 * they find directly. Nothing here takes a lock.
 */
#include "RecordFake.h"

#include "base/Format.h"

namespace transpos {
namespace fake {

namespace {

class KeptValue final : public IRecord::KeptField {
public:
    explicit KeptValue(FieldValue v) : value(std::move(v)) {}
    FieldValue value;
};

// Shows the kind as well as the value: 5 prints as 5 for I4, I8 5 for I8 or Integer, and in quotes
// for text.
std::wstring Show(const FieldValue& v) {
    switch (v.Kind()) {
        case FieldKind::I4:
            return Format(L"%d", static_cast<int>(v.Int()));
        case FieldKind::I8:
        case FieldKind::Integer:
            return Format(L"I8 %I64d", v.Int());
        case FieldKind::Text:
            return L"\"" + v.AsText() + L"\"";
        case FieldKind::Empty:
            return L"empty";
        default:
            return L"other";
    }
}

}  // namespace

FieldValue RecordData::Field(const std::wstring& field) const {
    auto it = fields.find(field);
    return it == fields.end() ? FieldValue() : it->second;
}

// With the values 1, 2 a field reads 1, 2, 2 and so on; while such a list has values, what
// SetField stores stays hidden from these reads.
FieldValue RecordData::NextRead(const std::wstring& field) {
    auto it = changing.find(field);
    if (it == changing.end() || it->second.empty()) return Field(field);
    FieldValue v = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return v;
}

// No conversion: a number gives an empty string, and a changing field's list is neither read nor
// used up.
std::wstring RecordData::Text(const std::wstring& field) const {
    FieldValue v = Field(field);
    return v.Kind() == FieldKind::Text ? v.AsText() : std::wstring();
}

// The watches stay listed, so a later firing sets the same flags again.
void RecordData::FireReplace() {
    for (const ReplaceWatch& w : watches) w->store(true);
}

void FakeRecord::Note(const std::wstring& call) { m_calls->push_back(m_data->name + L"." + call); }

RecordPtr FakeRecord::Client(const std::shared_ptr<RecordData>& data) {
    if (!data) return nullptr;
    return std::make_unique<FakeRecord>(data, m_calls, m_cookies);
}

RecordPtr FakeRecord::Resolved(const std::shared_ptr<RecordData>& data) {
    if (!data) return nullptr;
    m_calls->push_back(L"resolve(" + data->name + L")");
    return Client(data);
}

// Three results: nothing for null data; cookie and same, without a new client or a resolve line,
// when the caller already knows the cookie; otherwise the cookie with a fresh client. After a
// revoke the last case still carries the cookie but a null record.
RecordLookup FakeRecord::Found(const std::shared_ptr<RecordData>& data, std::optional<uint32_t> known,
                               const ReplaceWatch& watch) {
    RecordLookup found;
    if (!data) return found;
    found.cookie = data->cookie;
    if (known && *known == found.cookie) {
        found.same = true;
        return found;
    }
    found.record = Resolve(found.cookie);
    // The watch goes on the record found, not on the one searched, and only if a client was made.
    if (found.record && watch) data->watches.push_back(watch);
    return found;
}

RecordLookup FakeRecord::LookupAt(long index, std::optional<uint32_t> known, const ReplaceWatch& watch) {
    Note(Format(L"GetAt(%d)", static_cast<int>(index)));
    if (index < 0 || index >= static_cast<long>(m_data->table.size())) return RecordLookup();
    return Found(m_data->table[static_cast<size_t>(index)], known, watch);
}

RecordLookup FakeRecord::LookupByKey(const std::wstring& key, std::optional<uint32_t> known,
                                     const ReplaceWatch& watch) {
    Note(L"GetByKey(" + key + L")");
    auto it = m_data->byKey.find(key);
    return it == m_data->byKey.end() ? RecordLookup() : Found(it->second, known, watch);
}

RecordLookup FakeRecord::LookupByName(const std::wstring& name, std::optional<uint32_t> known,
                                      const ReplaceWatch& watch) {
    Note(L"GetByName(" + name + L")");
    auto it = m_data->byName.find(name);
    return it == m_data->byName.end() ? RecordLookup() : Found(it->second, known, watch);
}

std::optional<uint32_t> FakeRecord::EntryCookie(long index) {
    Note(Format(L"Entry(%d)", static_cast<int>(index)));
    if (index < 0 || index >= static_cast<long>(m_data->entries.size())) return std::nullopt;
    auto lag = m_data->entryLag.find(index);
    // A lag of 2 makes two fetches give nothing and the third give the cookie. The count sits in
    // the shared data, so fetches by any client use it up.
    if (lag != m_data->entryLag.end() && lag->second != 0) {
        if (lag->second > 0) --lag->second;  // a negative lag never comes
        return std::nullopt;
    }
    return m_data->entries[static_cast<size_t>(index)]->cookie;
}

// Notes no call of its own; the resolve line appears only when the cookie is found.
RecordPtr FakeRecord::Resolve(uint32_t cookie) {
    auto it = m_cookies->find(cookie);
    if (it == m_cookies->end()) return nullptr;
    return Resolved(it->second);
}

std::wstring FakeRecord::GetString(const std::wstring& name) {
    Note(L"GetString(" + name + L")");
    return ToTextForTools(m_data->NextRead(name));
}

long FakeRecord::GetLong(const std::wstring& name, long def) {
    Note(Format(L"GetLong(%s, %d)", name, static_cast<int>(def)));
    return ToLong(m_data->NextRead(name), static_cast<int32_t>(def));
}

int64_t FakeRecord::GetInt64(const std::wstring& name, int64_t def) {
    Note(Format(L"GetInt64(%s, %I64d)", name, def));
    return ToInt64(m_data->NextRead(name), def);
}

std::wstring FakeRecord::GetText(const std::wstring& name) {
    Note(L"GetText(" + name + L")");
    return m_data->Text(name);
}

// Copies the stored value without using up a changing one; an absent field is kept as Empty.
std::unique_ptr<IRecord::KeptField> FakeRecord::KeepField(const std::wstring& name) {
    Note(L"KeepField(" + name + L")");
    return std::make_unique<KeptValue>(m_data->Field(name));
}

// Handles count up from 100 per record, across its clients. The writes ignore the handle and take
// effect at once, not at EndUpdate.
long FakeRecord::BeginUpdate() {
    Note(L"BeginUpdate");
    return m_data->nextHandle++;
}

void FakeRecord::SetField(long, const std::wstring& name, const FieldValue& value) {
    Note(L"SetField(" + name + L", " + Show(value) + L")");
    // Integer is stored as I8, and kinds other than the three integer ones as text; the line noted
    // above shows the value as it was passed.
    switch (value.Kind()) {
        case FieldKind::I4:
            m_data->fields[name] = value;
            break;
        case FieldKind::I8:
        case FieldKind::Integer:
            m_data->fields[name] = FieldValue::I8(value.Int());
            break;
        default:
            m_data->fields[name] = FieldValue::Text(value.AsText());
            break;
    }
}

void FakeRecord::RestoreField(long, const std::wstring& name, const KeptField& value) {
    // The cast is unchecked, so the value must come from KeepField. It is put back with its kind
    // unchanged, unlike in SetField.
    const FieldValue& v = static_cast<const KeptValue&>(value).value;
    Note(L"RestoreField(" + name + L", " + Show(v) + L")");
    m_data->fields[name] = v;
}

void FakeRecord::EndUpdate(long) { Note(L"EndUpdate"); }

// A missing selector gives nullopt, which callers can tell from a stored empty text.
std::optional<std::wstring> FakeRecord::QueryText(long selector) {
    Note(Format(L"QueryText(%d)", static_cast<int>(selector)));
    auto it = m_data->texts.find(selector);
    if (it == m_data->texts.end()) return std::nullopt;
    return it->second;
}

long FakeRecord::RecordCount() {
    Note(L"RecordCount");
    return static_cast<long>(m_data->table.size());
}

// Leaves the same GetAt line as LookupAt, but a null slot or a bad index gives just a null
// pointer.
RecordPtr FakeRecord::GetAt(long index) {
    Note(Format(L"GetAt(%d)", static_cast<int>(index)));
    if (index < 0 || index >= static_cast<long>(m_data->table.size())) return nullptr;
    return Resolved(m_data->table[static_cast<size_t>(index)]);
}

RecordPtr FakeRecord::GetByName(const std::wstring& name) {
    Note(L"GetByName(" + name + L")");
    auto it = m_data->byName.find(name);
    return it == m_data->byName.end() ? nullptr : Resolved(it->second);
}

void FakeRecord::Lock(long lock) { Note(Format(L"Lock(%d)", static_cast<int>(lock))); }

long FakeRecord::EntryCount() {
    Note(L"EntryCount");
    return static_cast<long>(m_data->entries.size());
}

uint32_t FakeRecord::GetGitCookie() {
    Note(L"GetGitCookie");
    return m_data->cookie;
}

// Cookies run 1, 2, 3; a repeated name makes a separate record, whose call lines look the same as
// the first one's.
std::shared_ptr<RecordData> Store::Make(const std::wstring& name) {
    auto data = std::make_shared<RecordData>();
    data->name = name;
    data->cookie = m_nextCookie++;
    (*m_byCookie)[data->cookie] = data;
    return data;
}

// Adds no line to the call list. The data must not be null, since the client's calls use it
// unchecked.
std::unique_ptr<FakeRecord> Store::Open(const std::shared_ptr<RecordData>& data) {
    return std::make_unique<FakeRecord>(data, m_calls, m_byCookie);
}

std::shared_ptr<RecordData> Store::ByCookie(uint32_t cookie) const {
    auto it = m_byCookie->find(cookie);
    return it == m_byCookie->end() ? nullptr : it->second;
}

// Matches only at the start of a call, and the break lists a call once even if two prefixes fit,
// as L1.Get and L1.GetLong both fit L1.GetLong(Qty, 0).
std::vector<std::wstring> Store::CallsOf(std::initializer_list<const wchar_t*> prefixes) const {
    std::vector<std::wstring> out;
    for (const std::wstring& c : *m_calls)
        for (const wchar_t* p : prefixes)
            if (c.rfind(p, 0) == 0) {
                out.push_back(c);
                break;
            }
    return out;
}

}  // namespace fake
}  // namespace transpos
