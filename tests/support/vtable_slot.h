// Where a virtual member sits in its class's virtual table, for tests of a class's layout.
#pragma once

#include <cstddef>
#include <cstring>

namespace vtable {

// Itanium C++ ABI (GCC on both faces): a pointer to a virtual member holds 1 + its byte offset in the
// table. A virtual destructor takes two slots.
template <class Member> std::ptrdiff_t SlotOf(Member member)
{
    std::ptrdiff_t raw = 0;
    std::memcpy(&raw, &member, sizeof raw);
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

} // namespace vtable
