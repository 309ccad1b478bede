/*
 * Forwards icon drawing to the linked backend and closes in CPaintDC's destructor the paint
 * session that its constructor opened.
 */
#include "platform/ui/dc.h"

using platform::ui::GetBackend;

BOOL CDC::DrawIcon(int x, int y, HICON hIcon)
{
    return GetBackend().DrawIcon(m_hDC, x, y, hIcon);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd == nullptr ? nullptr : pWnd->m_hWnd)
{
    m_hDC = GetBackend().BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    if (m_hDC != nullptr)
        GetBackend().EndPaint(m_hWnd, &m_ps);
}
