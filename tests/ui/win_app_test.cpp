// The application object and the run time: AfxGetApp, RunApplication, restart registration, help
// routing, the icon lookup, common controls and the control container.
#include "test_dialog.h"

namespace ui_test {
namespace {

// Unlike DialogTest, this fixture holds no application object, so each test decides when one
// exists. The backend is reset on both sides of a test because its records would otherwise carry
// over.
class AppTest : public testing::Test
{
protected:
    void SetUp() override { backend.Reset(); }
    void TearDown() override { backend.Reset(); }

    HeadlessBackend& backend = platform::ui::headless::Headless();
};

// An application whose start-up is scripted by the test.
class ScriptedApp : public CWinApp
{
public:
    // By default start-up declines to go on, so Run is reached only in a test that installs
    // another function.
    std::function<BOOL(ScriptedApp&)> init = [](ScriptedApp&) {
        return FALSE;
    };
    int runs = 0;

    BOOL InitInstance() override { return init(*this); }
    int Run() override
    {
        // Counted before the base's loop runs, so a test can tell whether the loop was entered at
        // all.
        ++runs;
        return CWinApp::Run();
    }
    using CWinApp::OnCmdMsg;
};

// An application whose own map routes the help command, as a generated application does.
class HelpRoutingApp : public CWinApp
{
protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(HelpRoutingApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

TEST_F(AppTest, TheApplicationObjectIsReachableWhileItLives)
{
    EXPECT_EQ(AfxGetApp(), nullptr);
    {
        // The inner scope ends the application's life, so the checks after it see the pointer
        // cleared by destruction.
        TestApp app;
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(app.m_pszAppName, nullptr);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        EXPECT_EQ(AfxGetMainWnd(), nullptr);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    // With no application object there is nothing to start, and the result is -1 rather than 0.
    EXPECT_EQ(platform::ui::RunApplication(), -1);
}

TEST_F(AppTest, InitInstanceReturningFalseEndsWithoutTheMessageLoop)
{
    // RunApplication takes no argument and finds this object because constructing it is enough to
    // register it.
    ScriptedApp app;
    int inits = 0;
    app.init = [&](ScriptedApp&) {
        ++inits;
        return FALSE;
    };
    EXPECT_EQ(platform::ui::RunApplication(), 0);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(app.runs, 0);
}

TEST_F(AppTest, InitInstanceReturningTrueRunsTheMessageLoop)
{
    ScriptedApp app;
    app.init = [](ScriptedApp&) {
        return TRUE;
    };
    int steps = 0;
    // The step can only run from inside the message loop. Nothing here asks the loop to quit, yet
    // it must return 0 after that one step.
    backend.AddStep([&](HWND) { ++steps; });
    EXPECT_EQ(platform::ui::RunApplication(), 0);
    EXPECT_EQ(app.runs, 1);
    EXPECT_EQ(steps, 1);
}

TEST_F(AppTest, TheBaseInitInstanceRegistersForRestartOnlyWhenAskedTo)
{
    for (const DWORD flags : {DWORD{0}, AFX_RESTART_MANAGER_SUPPORT_RESTART}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        // SetUp runs once for the whole test, so each pass has to clear the records itself.
        backend.Reset();
        ScriptedApp app;
        app.m_dwRestartManagerSupportFlags = flags;
        app.init = [](ScriptedApp& self) {
            // The qualified call skips the virtual override. A plain InitInstance() would call
            // init again and recurse without end.
            return self.CWinApp::InitInstance();
        };
        platform::ui::RunApplication();
        const auto& restarts = backend.Recorded().restarts;
        ASSERT_EQ(restarts.size(), flags == 0 ? 0u : 1u);
        if (!restarts.empty()) {
            EXPECT_EQ(restarts[0].commandLine, WSTR(""));
            EXPECT_EQ(restarts[0].flags, 0u);
        }
    }
}

TEST_F(AppTest, TheHelpCommandReachesTheDefaultHelpHandler)
{
    ScriptedApp app;
    EXPECT_TRUE(app.OnCmdMsg(ID_HELP, CN_COMMAND));
    EXPECT_FALSE(app.OnCmdMsg(ID_HELP + 1, CN_COMMAND));
    ASSERT_EQ(backend.Recorded().helpRequests.size(), 1u);
    EXPECT_EQ(backend.Recorded().helpRequests[0], nullptr); // no main window yet

    HelpRoutingApp routing;
    EXPECT_TRUE(routing.OnCmdMsg(ID_HELP, CN_COMMAND));
    // The first application's request is still on record, so the second one brings the total to
    // two.
    EXPECT_EQ(backend.Recorded().helpRequests.size(), 2u);
}

TEST_F(AppTest, ADialogPassesTheHelpCommandOnToTheApplication)
{
    // The application has to exist before the dialog, whose constructor loads its icon through
    // AfxGetApp().
    TestApp app;
    TestDialog dialog;
    // As the main window, the dialog is what the help request must name, in contrast to the null
    // window in the test above.
    app.m_pMainWnd = &dialog;
    backend.AddStep([&](HWND window) {
        // The high word of the WPARAM is the notification code, and 0 there stands for a plain
        // command. The result 1 means handled.
        EXPECT_EQ(dialog.SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0)), 1);
        ASSERT_EQ(backend.Recorded().helpRequests.size(), 1u);
        EXPECT_EQ(backend.Recorded().helpRequests[0], window);
        // Not a command of the application's range: nobody handles it.
        EXPECT_EQ(dialog.SendMessage(WM_COMMAND, MAKEWPARAM(0x7FFF, 0)), 0);
        backend.PressKey(window, VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(AppTest, LoadIconFindsTheSharedApplicationIconOnly)
{
    TestApp app;
    HICON icon = app.LoadIcon(IDI_APP_ICON);
    ASSERT_NE(icon, nullptr);
    // A second load must return the same handle, not a new icon.
    EXPECT_EQ(app.LoadIcon(IDI_APP_ICON), icon);
    EXPECT_EQ(backend.IconResource(icon), IDI_APP_ICON);
    EXPECT_EQ(app.LoadIcon(IDI_APP_ICON + 1), nullptr);
}

TEST_F(AppTest, CommonControlsAndTheControlContainerAreRecorded)
{
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&controls));
    // The size field does not match the structure, so the call must fail. It is still recorded,
    // which is why two calls are expected below.
    const INITCOMMONCONTROLSEX wrongSize{4, ICC_WIN95_CLASSES};
    EXPECT_FALSE(InitCommonControlsEx(&wrongSize));
    AfxEnableControlContainer();

    const auto& calls = backend.Recorded().commonControls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].size, 8u);
    EXPECT_EQ(calls[0].classes, 0xFFu);
    EXPECT_EQ(calls[1].size, 4u);
    EXPECT_EQ(backend.Recorded().controlContainerEnabled, 1);
}

TEST_F(AppTest, SystemMetricsGiveTheIconSize)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
    // Width and height differ so that swapping the two metrics would show.
    backend.SetIconSize(48, 24);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 48);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 24);
}

// A dialog application's start-up from the entry point to the end of its modal dialog.
TEST_F(AppTest, RunApplicationRunsADialogApplicationToItsEnd)
{
    ScriptedApp app;
    INT_PTR dialogResult = 0;
    app.init = [&](ScriptedApp& self) {
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        self.CWinApp::InitInstance();
        AfxEnableControlContainer();
        TestDialog dialog;
        self.m_pMainWnd = &dialog;
        // Queued before DoModal, which does not return until the dialog has closed.
        backend.AddStep([&](HWND window) {
            EXPECT_EQ(AfxGetMainWnd()->m_hWnd, window);
            backend.Click(backend.Control(window, IDCANCEL));
        });
        dialogResult = dialog.DoModal();
        // The dialog is local to this function, so the pointer is cleared before the dialog is
        // destroyed.
        self.m_pMainWnd = nullptr;
        // The dialog was the whole application, so FALSE keeps the message loop from starting
        // after it, hence zero runs below.
        return FALSE;
    };
    EXPECT_EQ(platform::ui::RunApplication(), 0);
    EXPECT_EQ(dialogResult, IDCANCEL);
    EXPECT_EQ(app.runs, 0);
    EXPECT_EQ(backend.Recorded().commonControls.size(), 1u);
    EXPECT_EQ(backend.Recorded().controlContainerEnabled, 1);
    EXPECT_EQ(backend.Recorded().stalledDialogs, 0);
}

} // namespace
} // namespace ui_test
