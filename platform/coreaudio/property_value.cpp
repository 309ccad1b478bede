// Property values as the property stores hold them, and their copies into PROPVARIANTs.
#include "platform/coreaudio/values.h"

#include <cstring>
#include <stdexcept>

namespace coreaudio {

namespace {

// Builds property values in one tagged form and copies them out into PROPVARIANTs. Texts, CLSIDs
// and blobs keep their payload in a member of their own, while other types are carried as 64 raw
// bits beside the tag. FromPropVariant and CopyTo are the two directions, and both switch on the
// tag. The four tags listed here are the ones with a payload member; Raw refuses them, so CopyTo
// never meets one of them whose content sits in the bits.
bool OwnsMemory(VARTYPE type)
{
    return type == VT_LPWSTR || type == VT_LPSTR || type == VT_BLOB || type == VT_CLSID;
}

} // namespace

PropertyValue PropertyValue::Text(WStringView text)
{
    PropertyValue value;
    value.type = VT_LPWSTR;
    value.text = WString(text);
    return value;
}

PropertyValue PropertyValue::AnsiText(std::string_view text)
{
    PropertyValue value;
    value.type = VT_LPSTR;
    value.ansi = std::string(text);
    return value;
}

PropertyValue PropertyValue::UInt32(ULONG number)
{
    return Raw(VT_UI4, number);
}
PropertyValue PropertyValue::Int32(LONG number)
{
    // The cast to 32 unsigned bits keeps the sign from spreading into the upper half: -1 is stored
    // as 0x00000000FFFFFFFF.
    return Raw(VT_I4, static_cast<std::uint32_t>(number));
}
PropertyValue PropertyValue::UInt16(USHORT number)
{
    return Raw(VT_UI2, number);
}
PropertyValue PropertyValue::Bool(bool flag)
{
    // VARIANT_TRUE is -1, so true is stored as 0xFFFF and the bits above stay zero.
    return Raw(VT_BOOL, static_cast<std::uint16_t>(flag ? VARIANT_TRUE : VARIANT_FALSE));
}

PropertyValue PropertyValue::Clsid(const GUID& guid)
{
    PropertyValue value;
    value.type = VT_CLSID;
    value.guid = guid;
    return value;
}

PropertyValue PropertyValue::Blob(std::vector<BYTE> bytes)
{
    PropertyValue value;
    value.type = VT_BLOB;
    value.bytes = std::move(bytes);
    return value;
}

PropertyValue PropertyValue::Raw(VARTYPE type, std::uint64_t bits)
{
    if (OwnsMemory(type))
        throw std::invalid_argument("PropertyValue::Raw cannot make a value that owns memory");
    PropertyValue value;
    value.type = type;
    value.bits = bits;
    return value;
}

// A null pointer in source gives an empty text, a zero GUID or an empty blob; the tag is kept.
PropertyValue PropertyValue::FromPropVariant(const PROPVARIANT& source)
{
    switch (source.vt) {
    case VT_LPWSTR:
        return Text(source.pwszVal != nullptr ? WStringView(source.pwszVal) : WStringView());
    case VT_LPSTR:
        return AnsiText(source.pszVal != nullptr ? std::string_view(source.pszVal) : std::string_view());
    case VT_CLSID:
        return Clsid(source.puuid != nullptr ? *source.puuid : GUID{});
    case VT_BLOB:
        return Blob(source.blob.pBlobData != nullptr
                        ? std::vector<BYTE>(source.blob.pBlobData, source.blob.pBlobData + source.blob.cbSize)
                        : std::vector<BYTE>());
    default: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &source.hVal, sizeof bits);
        return Raw(source.vt, bits);
    }
    }
}

// The caller owns the block that allocate returns for a text, CLSID or blob. An empty blob asks
// for zero bytes, and a null answer even then counts as out of memory.
HRESULT PropertyValue::CopyTo(PROPVARIANT* out, void* (*allocate)(SIZE_T, void*), void* context) const
{
    if (out == nullptr)
        return E_POINTER;
    PropVariantInit(out);
    const auto copy = [&](const void* source, SIZE_T size) -> void* {
        void* block = allocate(size, context);
        // The size is tested because an empty vector may give a null source, which memcpy must not
        // get.
        if (block != nullptr && size != 0)
            std::memcpy(block, source, size);
        return block;
    };
    switch (type) {
    case VT_LPWSTR:
        out->pwszVal = static_cast<LPWSTR>(copy(text.c_str(), (text.size() + 1) * sizeof(WCHAR)));
        if (out->pwszVal == nullptr)
            return E_OUTOFMEMORY;
        break;
    case VT_LPSTR:
        out->pszVal = static_cast<LPSTR>(copy(ansi.c_str(), ansi.size() + 1));
        if (out->pszVal == nullptr)
            return E_OUTOFMEMORY;
        break;
    case VT_CLSID:
        out->puuid = static_cast<CLSID*>(copy(&guid, sizeof guid));
        if (out->puuid == nullptr)
            return E_OUTOFMEMORY;
        break;
    case VT_BLOB:
        out->blob.cbSize = static_cast<ULONG>(bytes.size());
        out->blob.pBlobData = static_cast<BYTE*>(copy(bytes.data(), bytes.size()));
        if (out->blob.pBlobData == nullptr)
            return E_OUTOFMEMORY;
        break;
    default:
        std::memcpy(&out->hVal, &bits, sizeof bits);
        break;
    }
    // The tag is set last: after a failed allocation out is still VT_EMPTY, and PropVariantClear
    // finds nothing to free.
    out->vt = type;
    return S_OK;
}

} // namespace coreaudio
