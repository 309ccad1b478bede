// Modal dialogs built from a dialog template of the resources.
#pragma once

#include "platform/ui/wnd.h"

class CDialog : public CWnd
{
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Creates the dialog from its template and runs it until EndDialog; returns the result given
    // to EndDialog (IDOK, IDCANCEL, ...) or -1 when the dialog could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    // Commands the dialog's controls do not handle go on to the application object.
    BOOL OnCmdMsg(UINT nID, int nCode) override;

protected:
    // Binds the controls (UpdateData(FALSE)); returning TRUE lets the dialog manager give the
    // focus to the first tab stop.
    virtual BOOL OnInitDialog();
    // IDOK: takes the data from the controls and ends the dialog with IDOK.
    virtual void OnOK();
    // IDCANCEL (the Cancel or Close button, Escape, the frame's close box): ends with IDCANCEL.
    virtual void OnCancel();

    afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()
};

// The dialog class the application derives from.
class CDialogEx : public CDialog
{
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

protected:
    DECLARE_MESSAGE_MAP()
};
