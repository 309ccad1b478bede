// Message maps with the platform's macro names. Each class that declares DECLARE_MESSAGE_MAP() gets
// a static table of entries chained to its base's table; dispatch walks from the most derived table
// to the root and calls the first entry that matches. Entries hold typed thunks, so a handler of
// the wrong signature fails to compile instead of being called through a cast.
#pragma once

#include "platform/ui_types.h"

#include <type_traits>

class CCmdTarget;

// Marks message handlers, as the platform's headers do.
#define afx_msg

// WM_COMMAND notification code of menu items, accelerators and ON_COMMAND entries.
inline constexpr int CN_COMMAND = 0;

using AFX_PMSG_THUNK = LRESULT (*)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY
{
    UINT nMessage; // 0 ends the table
    UINT nCode;    // WM_COMMAND: notification code
    UINT nID;      // WM_COMMAND: first control or command id
    UINT nLastID;  // WM_COMMAND: last id of the range
    AFX_PMSG_THUNK pfn;
};

struct AFX_MSGMAP
{
    const AFX_MSGMAP* (*pfnGetBaseMap)(); // null for the root
    const AFX_MSGMAP_ENTRY* lpEntries;
};

namespace platform::ui::detail {

template <class T, auto F> LRESULT CommandThunk(CCmdTarget& target, WPARAM, LPARAM)
{
    static_assert(std::is_same_v<decltype((static_cast<T&>(target).*F)()), void>, "handler: void f()");
    (static_cast<T&>(target).*F)();
    return 0;
}

template <class T, auto F> LRESULT MessageThunk(CCmdTarget& target, WPARAM wParam, LPARAM lParam)
{
    return (static_cast<T&>(target).*F)(wParam, lParam);
}

template <class T, auto F> LRESULT PaintThunk(CCmdTarget& target, WPARAM, LPARAM)
{
    static_assert(std::is_same_v<decltype((static_cast<T&>(target).*F)()), void>, "OnPaint: void f()");
    (static_cast<T&>(target).*F)();
    return 0;
}

template <class T, auto F> LRESULT QueryDragIconThunk(CCmdTarget& target, WPARAM, LPARAM)
{
    const HCURSOR cursor = (static_cast<T&>(target).*F)();
    return reinterpret_cast<LRESULT>(cursor);
}

constexpr UINT CommandId(int id)
{
    return static_cast<WORD>(id);
}

} // namespace platform::ui::detail

#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const AFX_MSGMAP* GetThisMessageMap();                                                            \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const                                                        \
    {                                                                                                        \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                          \
    {                                                                                                        \
        using ThisClass = theClass;                                                                          \
        using TheBaseClass = baseClass;                                                                      \
        static constexpr AFX_MSGMAP_ENTRY messageEntries[] = {

#define END_MESSAGE_MAP()                                                                                    \
    {                                                                                                        \
        0, 0, 0, 0, nullptr                                                                                  \
    }                                                                                                        \
    }                                                                                                        \
    ;                                                                                                        \
    static_assert(std::is_base_of_v<TheBaseClass, ThisClass>, "the map's base is not a base of the class");  \
    static constexpr AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]};         \
    return &messageMap;                                                                                      \
    }

// WM_COMMAND with notification code from control id.
#define ON_CONTROL(code, id, memberFxn)                                                                      \
    {WM_COMMAND, static_cast<UINT>(code), ::platform::ui::detail::CommandId(id),                             \
     ::platform::ui::detail::CommandId(id), &::platform::ui::detail::CommandThunk<ThisClass, memberFxn>},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(CN_COMMAND, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
// Any message, handled by LRESULT memberFxn(WPARAM, LPARAM).
#define ON_MESSAGE(message, memberFxn)                                                                       \
    {static_cast<UINT>(message), 0, 0, 0, &::platform::ui::detail::MessageThunk<ThisClass, memberFxn>},
// void OnPaint()
#define ON_WM_PAINT()                                                                                        \
    {WM_PAINT, 0, 0, 0, &::platform::ui::detail::PaintThunk<ThisClass, &ThisClass::OnPaint>},
// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                                                                                \
    {WM_QUERYDRAGICON, 0, 0, 0,                                                                              \
     &::platform::ui::detail::QueryDragIconThunk<ThisClass, &ThisClass::OnQueryDragIcon>},
