#include "platform/ui/qt/qt_backend_testing.h"

#include "platform/ui/qt/qt_window.h"

#include <QApplication>

#include <deque>
#include <utility>

namespace platform::ui::qt {

namespace {

struct Script
{
    std::deque<std::function<void(HWND)>> steps;
    bool stallWhenIdle = false;
    bool stepQueued = false;
};

Script& TheScript()
{
    static Script script;
    return script;
}

} // namespace

void Testing::Reset()
{
    std::erase_if(Widgets().windows, [](const auto& entry) { return entry.second->destroyed; });
    Script& script = TheScript();
    script.steps.clear();
    script.stallWhenIdle = false;
}

void Testing::AddStep(std::function<void(HWND)> step)
{
    Script& script = TheScript();
    script.steps.push_back(std::move(step));
    script.stallWhenIdle = true;
    Widgets().modalLoopStarting = [] {
        if (!TheScript().steps.empty() || TheScript().stallWhenIdle)
            RunNextStep();
    };
}

void Testing::RunNextStep()
{
    if (TheScript().stepQueued)
        return;
    TheScript().stepQueued = true;
    QMetaObject::invokeMethod(
        QApplication::instance(),
        [] {
            QtBackend& backend = Widgets();
            Script& script = TheScript();
            script.stepQueued = false;
            if (backend.modalDialogs.empty())
                return;
            HWND dialog = backend.modalDialogs.back();
            if (script.steps.empty()) {
                // Nothing left to do in a test: end as the headless backend does.
                if (backend.Live(dialog) != nullptr && script.stallWhenIdle)
                    backend.EndDialog(dialog, -1);
                return;
            }
            auto step = std::move(script.steps.front());
            script.steps.pop_front();
            step(dialog);
            if (const QtWindow* state = backend.Live(dialog); state != nullptr && !state->ended)
                RunNextStep();
        },
        Qt::QueuedConnection);
}

QWidget* Testing::Widget(HWND window)
{
    const QtWindow* state = Widgets().Live(window);
    return state == nullptr ? nullptr : state->widget.data();
}

HWND Testing::Handle(const QWidget* widget)
{
    return Widgets().Handle(widget);
}

HWND Testing::Control(HWND dialog, int id)
{
    return Widgets().GetDlgItem(dialog, id);
}

HWND Testing::LastDialog()
{
    // Handles grow with each window, and only Reset forgets a dialog.
    const auto& windows = Widgets().windows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->second->kind == WindowKind::Dialog)
            return it->second->handle;
    }
    return nullptr;
}

BaseUnits Testing::DialogBaseUnits(HWND dialog)
{
    const QtWindow* state = Widgets().Live(dialog);
    return state == nullptr ? BaseUnits{} : state->base;
}

} // namespace platform::ui::qt
