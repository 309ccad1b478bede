// The driver over the headless backend: actions are its user calls, reads are its window state.
#include "platform/ui/headless/headless_backend.h"
#include "resources/resource_ids.h"
#include "tests/support/driver/dialog_driver.h"

namespace {

using platform::ui::headless::Headless;
using platform::ui::headless::WindowState;

// Keeps no state of its own: each call asks Headless() afresh, so a read shows the effect of the
// action before it.
class HeadlessDriver final : public DialogDriver
{
public:
    std::string Name() const override { return "headless"; }
    void Reset() override { Headless().Reset(); }
    void AddStep(std::function<void(HWND)> step) override { Headless().AddStep(std::move(step)); }

    bool Click(HWND dialog, int id) override { return Headless().Click(Headless().Control(dialog, id)); }
    void PressKey(HWND dialog, int virtualKey, bool shift) override
    {
        Headless().PressKey(dialog, virtualKey, shift);
    }
    bool ClickRow(HWND dialog, int row) override
    {
        // The row is selected through the backend directly, with no mouse position involved; its
        // result tells whether that worked.
        return Headless().SelectRow(Headless().Control(dialog, IDC_PROCESS_LIST), row);
    }
    void Resize(HWND dialog, int width, int height) override
    {
        Headless().SetClientSize(dialog, width, height);
    }

    std::vector<WString> Rows(HWND dialog) const override
    {
        std::vector<WString> rows;
        for (const auto& row : List(dialog).list->Rows())
            rows.push_back(row.text);
        return rows;
    }
    std::vector<int> SelectedRows(HWND dialog) const override { return RowsWith(dialog, LVIS_SELECTED); }
    int FocusedRow(HWND dialog) const override
    {
        // RowsWith goes from the top down, so front() is the lowest row carrying the focus state.
        const auto rows = RowsWith(dialog, LVIS_FOCUSED);
        return rows.empty() ? -1 : rows.front();
    }
    bool Enabled(HWND dialog, int id) const override { return State(dialog, id).enabled; }
    int FocusedControl(HWND dialog) const override
    {
        // No focused window gives 0, and so does focus in another dialog. The parent is compared
        // directly, so the control must be an immediate child.
        const WindowState* focused = Headless().Window(Headless().Focus());
        return focused == nullptr || focused->parent != dialog ? 0 : focused->id;
    }
    int DefaultButton(HWND dialog) const override
    {
        // The button type is a number in the low style bits, not a flag, hence the mask and the
        // comparison: an automatic check box has type 3, which shares a bit with BS_DEFPUSHBUTTON
        // (1) but is not equal to it.
        for (HWND child : Headless().Window(dialog)->children) {
            const WindowState& control = *Headless().Window(child);
            if (control.kind == platform::ui::headless::WindowKind::Button &&
                (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                return control.id;
        }
        return 0;
    }
    RECT ControlRect(HWND dialog, int id) const override { return State(dialog, id).rect; }
    SIZE ClientSize(HWND dialog) const override { return Headless().Window(dialog)->clientSize; }

private:
    // The id must belong to a control of this dialog, because the window found is dereferenced
    // directly.
    static const WindowState& State(HWND dialog, int id)
    {
        return *Headless().Window(Headless().Control(dialog, id));
    }
    static const WindowState& List(HWND dialog) { return State(dialog, IDC_PROCESS_LIST); }
    // Returns row indexes in ascending order, empty when no row has the state.
    static std::vector<int> RowsWith(HWND dialog, UINT state)
    {
        std::vector<int> rows;
        const auto& list = *List(dialog).list;
        for (int i = 0; i < list.Count(); ++i) {
            if (list.State(i, state) != 0)
                rows.push_back(i);
        }
        return rows;
    }
};

} // namespace

DialogDriver& Driver()
{
    // Built on the first call and shared by all callers.
    static HeadlessDriver driver;
    return driver;
}
