// A dialog of the tests' own on the main template, written with the layer the way an application
// writes it, and a fixture that runs it modally on the headless backend.
#pragma once

#include "platform/ui/framework.h"
#include "platform/ui/headless/headless_backend.h"
#include "resources/resource_ids.h"

#include <gtest/gtest.h>

#include <functional>

namespace ui_test {

using platform::ui::headless::HeadlessBackend;
using platform::ui::headless::WindowState;

class TestApp : public CWinApp
{};

class TestDialog : public CDialogEx
{
public:
    explicit TestDialog(BOOL initDialogResult = TRUE)
        : CDialogEx(IDD_MAIN_DIALOG), initResult(initDialogResult)
    {
        m_hIcon = AfxGetApp()->LoadIcon(IDI_APP_ICON);
    }

    HICON m_hIcon;
    CListCtrl m_list;
    int restoreClicks = 0;
    int restoreAllClicks = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        CDialogEx::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_PROCESS_LIST, m_list);
    }

    BOOL OnInitDialog() override
    {
        CDialogEx::OnInitDialog();
        CenterWindow();
        SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
        SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
        return initResult;
    }

    // Minimised: the icon centred in the client area; otherwise the dialog's own painting.
    afx_msg void OnPaint()
    {
        if (!IsIconic()) {
            CDialogEx::OnPaint();
            return;
        }
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect{};
        GetClientRect(&rect);
        const int x = (static_cast<int>(rect.right - rect.left) - cxIcon + 1) / 2;
        const int y = (static_cast<int>(rect.bottom - rect.top) - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    }

    afx_msg HCURSOR OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
    afx_msg void OnBnClickedRestore() { ++restoreClicks; }
    afx_msg void OnBnClickedRestoreAll() { ++restoreAllClicks; }
    afx_msg LRESULT OnAppSum(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam) + lParam; }

    DECLARE_MESSAGE_MAP()

private:
    BOOL initResult;
};

class DialogTest : public testing::Test
{
protected:
    void SetUp() override { backend.Reset(); }
    void TearDown() override { backend.Reset(); }

    // Runs dialog modally: body runs inside the modal loop, then Escape closes the dialog.
    INT_PTR RunDialog(TestDialog& dialog, std::function<void(HWND)> body)
    {
        backend.AddStep(std::move(body));
        backend.AddStep([this](HWND window) { backend.PressKey(window, VK_ESCAPE); });
        return dialog.DoModal();
    }

    const WindowState& State(HWND window) const { return *backend.Window(window); }
    HWND Control(HWND dialog, int id) const { return backend.Control(dialog, id); }
    static bool IsDefaultButton(const WindowState& button)
    {
        return (button.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    }

    HeadlessBackend& backend = platform::ui::headless::Headless();
    TestApp app;
};

} // namespace ui_test
