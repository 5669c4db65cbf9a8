// The record operations the component uses, apart from the record store that carries them:
// CBaseData implements them on the store's record objects, the native tests with a fake that
// records every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "records/FieldValue.h"

namespace transpos {

class IRecord;
// A record object as its owner holds it: every function that makes one returns one.
using RecordPtr = std::unique_ptr<IRecord>;

// Set when the store says it replaced the record a client was made for ("OnReplace").
using ReplaceWatch = std::shared_ptr<std::atomic<bool>>;

// What a navigation query gives when the caller already holds a client of one cookie: that
// cookie again (same, nothing resolved), or a new client of another record, or nothing.
struct RecordLookup {
    bool same = false;
    uint32_t cookie = 0;
    RecordPtr record;
};

class IRecord {
public:
    virtual ~IRecord() = default;

    // Field getters (query 3); each returns its default when the field cannot be read as one.
    virtual std::wstring GetString(const std::wstring& name) = 0;
    virtual long GetLong(const std::wstring& name, long def) = 0;
    virtual int64_t GetInt64(const std::wstring& name, int64_t def) = 0;
    // The record's own text of a field (method 7); empty unless a text.
    virtual std::wstring GetText(const std::wstring& name) = 0;
    // One field read with the getter its kind names (for the portable field tables).
    FieldValue Read(const FieldRead& field);

    // A field's value exactly as the store handed it over, to be written back as it came.
    class KeptField {
    public:
        virtual ~KeptField() = default;
    };
    virtual std::unique_ptr<KeptField> KeepField(const std::wstring& name) = 0;

    // An update: fields set between BeginUpdate and EndUpdate with the handle it gave.
    virtual long BeginUpdate() = 0;
    // An I4 goes over as a 32-bit integer, an I8 or Integer as a 64-bit one, anything else as
    // its text.
    virtual void SetField(long handle, const std::wstring& name, const FieldValue& value) = 0;
    virtual void RestoreField(long handle, const std::wstring& name, const KeptField& value) = 0;
    virtual void EndUpdate(long handle) = 0;

    // A text the record gives for a selector (query 11); none when it gives no text.
    virtual std::optional<std::wstring> QueryText(long selector) = 0;

    // A table's records (query 4) and by name (7): new records, or NULL.
    virtual long RecordCount() = 0;
    virtual RecordPtr GetAt(long index) = 0;
    virtual RecordPtr GetByName(const std::wstring& name) = 0;

    // A collection's entries (query 6), asked between Lock(1) and Lock(0).
    virtual void Lock(long lock) = 0;
    virtual long EntryCount() = 0;

    // GetAt, GetByKey and GetByName for a caller that holds a client of cookie known: the
    // same queries, retries and sleeps, but a cookie equal to known is not resolved again. A
    // new client carries the watch, when one is given, for the store's "OnReplace".
    virtual RecordLookup LookupAt(long index, std::optional<uint32_t> known, const ReplaceWatch& watch) = 0;
    virtual RecordLookup LookupByKey(const std::wstring& key, std::optional<uint32_t> known,
                                     const ReplaceWatch& watch) = 0;
    virtual RecordLookup LookupByName(const std::wstring& name, std::optional<uint32_t> known,
                                      const ReplaceWatch& watch) = 0;
    // Entry's two halves: the cookie of entry index (one fetch; none when it did not come),
    // and a new client of the record behind a cookie (NULL when it does not resolve).
    virtual std::optional<uint32_t> EntryCookie(long index) = 0;
    virtual RecordPtr Resolve(uint32_t cookie) = 0;

    // The record's registration in the interface table, made once; 0 when it failed.
    virtual uint32_t GetGitCookie() = 0;
};

}  // namespace transpos
