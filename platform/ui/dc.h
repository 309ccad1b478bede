// Device contexts: CPaintDC opens a paint session of a window for its lifetime.
#pragma once

#include "platform/ui/wnd.h"

class CDC
{
public:
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    virtual ~CDC() = default;

    HDC GetSafeHdc() const { return m_hDC; }
    // Draws the icon with its upper-left corner at (x, y) of the window's client area.
    BOOL DrawIcon(int x, int y, HICON hIcon);
    BOOL DrawIcon(POINT point, HICON hIcon) { return DrawIcon(point.x, point.y, hIcon); }

    HDC m_hDC = nullptr;
};

class CPaintDC : public CDC
{
public:
    // BeginPaint of pWnd's window; EndPaint in the destructor.
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

protected:
    HWND m_hWnd;
};
