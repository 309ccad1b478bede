// The scripts and call counts of each target of the Core Audio layer (the audio system, a device, a
// session), and the table of its methods (methods.h) in which FaultTarget looks their names up.
#pragma once

#include "platform/coreaudio/methods.h"
#include "platform/coreaudio/values.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace coreaudio::detail {

enum class Target : int
{
    System,
    Device,
    Session,
};

enum class ValueKind
{
    None,
    Integer,
    Float,
    Text,
    Guid,
    Floats,
    Property,
};

#define VELTRANE_COREAUDIO_METHOD_ID(target, interface, method, value) interface##_##method,
enum class Method : std::uint16_t
{
    CoCreateInstance,
    VELTRANE_COREAUDIO_METHODS(VELTRANE_COREAUDIO_METHOD_ID) Count
};
#undef VELTRANE_COREAUDIO_METHOD_ID
inline constexpr std::size_t kMethodCount = static_cast<std::size_t>(Method::Count);

struct MethodInfo
{
    Target target;
    const char* name;
    ValueKind value;
};
const MethodInfo& Info(Method method);
// Throws std::invalid_argument when no method of that target has the name.
Method FindMethod(Target target, std::string_view name);

struct ScriptEntry
{
    Method method;
    unsigned firstCall; // counted from the first call of the method
    unsigned times;     // 0: every call from firstCall on
    Reply reply;
};

// Small, since every session has one: a count per method, and the few scripts a test sets.
struct Faults
{
    std::array<unsigned, kMethodCount> calls{};
    std::vector<ScriptEntry> scripts;
};

} // namespace coreaudio::detail
