// The copy of a routed order's information into a new standalone record.
#include "component/TransPositionManager.h"
#include "records/OrderInfoFields.h"

namespace transpos {

namespace {

Variant ToVariant(const FieldValue& v) {
    switch (v.Kind()) {
        case FieldKind::I4:
            return Variant::I4(static_cast<int32_t>(v.Int()));
        case FieldKind::I8:
            return Variant::I8(v.Int());
        // An Empty value holds no text, so it is written as an empty string.
        default:
            return Variant::Text(v.AsText());
    }
}

}  // namespace

// The caller owns the returned record and must delete it. The source is only read and stays with
// the caller. NULL means that the new record could not be created.
CBaseData* CTransPositionManager::CopyOrderInfo(CBaseData* pSource) {
    auto* copy = new CBaseData();
    if (!copy->Create(nullptr, nullptr)) {
        delete copy;
        return nullptr;
    }
    FieldReader source = [&](const FieldRead& f) { return pSource->Read(f); };
    OrderInfoValues values = ReadOrderInfo(source);
    long handle = copy->BeginUpdate();
    WriteOrderInfo(values, source,
                   [&](const wchar_t* name, const FieldValue& value) { copy->SetField(handle, name, ToVariant(value).Get()); });
    // Ends the update that BeginUpdate opened; the writes above carry the same handle.
    copy->EndUpdate(handle);
    return copy;
}

}  // namespace transpos
