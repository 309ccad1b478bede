// Windows base types, result codes and GUIDs for the Linux stand-in.
// Written from the public Win32 reference; layouts match the 64-bit Windows ABI.
#pragma once

// The stand-in never reaches a Windows build: there the SDK's own declarations are used.
#ifdef _WIN32
#error "platform/posix is the Linux stand-in; on Windows include the platform/ umbrellas"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = int;
using UINT = unsigned int;
using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using HRESULT = LONG;
using SCODE = LONG;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;

// UTF-16 as on Windows; wchar_t is 32 bits here.
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPBYTE = BYTE*;
using PULONG = ULONG*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
// Left incomplete, so HINSTANCE is a pointer type of its own: it converts to HANDLE (void*)
// implicitly, but a HANDLE needs a cast to become one.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using TRACEHANDLE = ULONG64;
using PTRACEHANDLE = TRACEHANDLE*;

// BOOL is a plain int, so test results against zero; a non-zero value other than 1 is still true
// but does not compare equal to TRUE.
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define WINAPI
#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT
// The pointer with all bits set, which is distinct from null: a check for one does not cover the
// other. The reinterpret_cast keeps it out of constant expressions.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// Result codes, as the platform defines them.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// Success and failure are told by the sign alone, so S_FALSE (1) counts as success although it
// differs from S_OK.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Goes through 32 unsigned bits first so that a code with the top bit set lands on a negative
// HRESULT: 0x80004005 becomes -2147467259, which FAILED recognises.
#define VELTRANE_HR(x) static_cast<HRESULT>(static_cast<std::uint32_t>(x))
#define S_OK VELTRANE_HR(0x00000000u)
#define S_FALSE VELTRANE_HR(0x00000001u)
#define E_NOTIMPL VELTRANE_HR(0x80004001u)
#define E_NOINTERFACE VELTRANE_HR(0x80004002u)
#define E_POINTER VELTRANE_HR(0x80004003u)
#define E_ABORT VELTRANE_HR(0x80004004u)
#define E_FAIL VELTRANE_HR(0x80004005u)
#define E_UNEXPECTED VELTRANE_HR(0x8000FFFFu)
#define E_ACCESSDENIED VELTRANE_HR(0x80070005u)
#define E_HANDLE VELTRANE_HR(0x80070006u)
#define E_OUTOFMEMORY VELTRANE_HR(0x8007000Eu)
#define E_INVALIDARG VELTRANE_HR(0x80070057u)
#define E_NOTFOUND VELTRANE_HR(0x80070490u)
#define CLASS_E_NOAGGREGATION VELTRANE_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE VELTRANE_HR(0x80040111u)
#define REGDB_E_CLASSNOTREG VELTRANE_HR(0x80040154u)
#define CO_E_NOTINITIALIZED VELTRANE_HR(0x800401F0u)
#define RPC_E_CHANGED_MODE VELTRANE_HR(0x80010106u)
#define STG_E_ACCESSDENIED VELTRANE_HR(0x80030005u)
#define TYPE_E_ELEMENTNOTFOUND VELTRANE_HR(0x8002802Bu)
#define DISP_E_BADVARTYPE VELTRANE_HR(0x80020008u)

// Core Audio results (audioclient.h).
#define AUDCLNT_E_NOT_INITIALIZED VELTRANE_HR(0x88890001u)
#define AUDCLNT_E_ALREADY_INITIALIZED VELTRANE_HR(0x88890002u)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE VELTRANE_HR(0x88890003u)
#define AUDCLNT_E_DEVICE_INVALIDATED VELTRANE_HR(0x88890004u)
#define AUDCLNT_E_NOT_STOPPED VELTRANE_HR(0x88890005u)
#define AUDCLNT_E_UNSUPPORTED_FORMAT VELTRANE_HR(0x88890008u)
#define AUDCLNT_E_DEVICE_IN_USE VELTRANE_HR(0x8889000Au)
#define AUDCLNT_E_SERVICE_NOT_RUNNING VELTRANE_HR(0x88890010u)
#define AUDCLNT_E_RESOURCES_INVALIDATED VELTRANE_HR(0x88890026u)

// Win32 error codes the stand-in produces.
#define ERROR_SUCCESS 0L
// These are positive Win32 codes, not HRESULTs: FAILED(ERROR_ACCESS_DENIED) is false. Pass them
// through HRESULT_FROM_WIN32 before returning them as a result.
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_BAD_LENGTH 24L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NOT_FOUND 1168L
#define ERROR_WMI_INSTANCE_NOT_FOUND 4201L
#define ERROR_WMI_ALREADY_ENABLED 4206L

// Zero and values that are already failing HRESULTs pass through unchanged, so converting twice
// does no harm. Other codes keep their low 16 bits and gain the Win32 facility (7) and the failure
// bit: 5 becomes 0x80070005, which is E_ACCESSDENIED, and 1168 (0x490) becomes 0x80070490, which
// is E_NOTFOUND.
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x)
{
    // unsigned long has 64 bits on 64-bit Linux, so the value is narrowed to HRESULT before its
    // sign is looked at.
    return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                        : static_cast<HRESULT>((x & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

extern "C" DWORD GetLastError();
extern "C" void SetLastError(DWORD error);
// Closes any handle the stand-in hands out (process handles, snapshots).
extern "C" BOOL CloseHandle(HANDLE handle);

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them; IsEqualGUID depends
// on that.
struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// Padding would have indeterminate bytes and make the memcmp below unreliable, so a change of
// layout stops the build here.
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCGUID = const GUID*;

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return IsEqualGUID(a, b);
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return IsEqualGUID(a, b);
}
// Lets GUIDs be compared with == by value; in C++20 the compiler derives != from it as well.
inline bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}

// Value-initialised, so every field is zero; inline gives all translation units the same object.
inline constexpr GUID GUID_NULL{};

// Two 32-bit halves with 4-byte alignment. Build the 64-bit value by shifting the high half left
// by 32 and adding the low one, rather than reading through a 64-bit pointer.
struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The halves overlay QuadPart in little-endian order: 0x100000002 shows LowPart 2 and HighPart 1.
// The sign lives in HighPart, which is why that half is signed.
union LARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

// Same overlay as LARGE_INTEGER, but with an unsigned upper half to match the unsigned whole.
union ULARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// A byte count and a bare pointer: copying the struct shares the buffer, and destroying it frees
// nothing.
struct BLOB
{
    ULONG cbSize;
    BYTE* pBlobData;
};

// A GUID constant; the interface headers declare theirs with it.
// clang-format off
#define VELTRANE_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                 \
    inline constexpr GUID name { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }
// clang-format on
