// Message maps: a class's entries come before its base's, the base's still answer what the class
// does not map, and a command nobody maps is reported as unhandled.
#include "platform/ui/cmd_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr UINT kShared = 100;
constexpr UINT kBaseOnly = 101;
constexpr UINT kDerivedOnly = 102;

class Base : public CCmdTarget
{
public:
    // Handlers of both classes append here, so a test can tell which one ran and whether more than
    // one did.
    std::vector<std::string> calls;

protected:
    afx_msg void OnBaseShared() { calls.push_back("Base::Shared"); }
    afx_msg void OnBaseOnly() { calls.push_back("Base::Only"); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Base, CCmdTarget)
ON_COMMAND(kShared, &Base::OnBaseShared)
ON_COMMAND(kBaseOnly, &Base::OnBaseOnly)
END_MESSAGE_MAP()

class Derived : public Base
{
protected:
    afx_msg void OnDerivedShared() { calls.push_back("Derived::Shared"); }
    afx_msg void OnDerivedOnly() { calls.push_back("Derived::Only"); }
    afx_msg void OnClicked() { calls.push_back("Derived::Clicked"); }

    DECLARE_MESSAGE_MAP()
};

// kShared repeats an entry of Base and must win over it. kDerivedOnly appears twice and the two
// entries differ only in their code, so a lookup has to match id and code together.
BEGIN_MESSAGE_MAP(Derived, Base)
ON_COMMAND(kShared, &Derived::OnDerivedShared)
ON_COMMAND(kDerivedOnly, &Derived::OnDerivedOnly)
ON_CONTROL(7, kDerivedOnly, &Derived::OnClicked)
END_MESSAGE_MAP()

// A class without entries of its own passes everything to its base's map.
class Empty : public Derived
{
protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Empty, Derived)
END_MESSAGE_MAP()

struct RouteCase
{
    UINT id;
    int code;
    BOOL handled;
    // Left empty in rows where handled is FALSE, as no handler should run there.
    const char* handler;
};

TEST(MessageMap, RoutesEachCommandToTheMostDerivedEntry)
{
    const RouteCase cases[] = {
        {kShared, CN_COMMAND, TRUE, "Derived::Shared"},
        {kBaseOnly, CN_COMMAND, TRUE, "Base::Only"},
        {kDerivedOnly, CN_COMMAND, TRUE, "Derived::Only"},
        {kDerivedOnly, 7, TRUE, "Derived::Clicked"},
        {kDerivedOnly, 8, FALSE, ""},
        {103, CN_COMMAND, FALSE, ""},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " code " << c.code);
        // A new target for each row keeps calls down to what that row caused. For kBaseOnly the
        // search has to go from Empty through Derived to Base.
        Empty target;
        EXPECT_EQ(target.OnCmdMsg(c.id, c.code), c.handled);
        // Comparing the whole vector also fails if Base's handler runs after Derived's for
        // kShared.
        if (c.handled)
            EXPECT_EQ(target.calls, std::vector<std::string>{c.handler});
        else
            EXPECT_TRUE(target.calls.empty());
    }
}

TEST(MessageMap, TheBaseAloneUsesItsOwnEntries)
{
    Base target;
    EXPECT_TRUE(target.OnCmdMsg(kShared, CN_COMMAND));
    // An entry of a derived class must not become visible through the base's map.
    EXPECT_FALSE(target.OnCmdMsg(kDerivedOnly, CN_COMMAND));
    EXPECT_EQ(target.calls, std::vector<std::string>{"Base::Shared"});
}

} // namespace
