// The main dialog: the applications with sound on the active playback endpoints, and the commands that
// set their sessions' channel volumes back to full. UI thread only; its fields take no locks.
#pragma once

#include "platform/ui/framework.h"
#include "resources/resource_ids.h"
#include "sessions/audio_session.h"

#include <vector>

class CVeltraneDlg : public CDialogEx
{
public:
    explicit CVeltraneDlg(CWnd* pParent = nullptr);

    // Every session the dialog holds, in collection order.
    const std::vector<AudioSessionPtr>& Sessions() const { return m_sessions; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnBnClickedRestore();
    afx_msg void OnBnClickedRestoreAll();
    DECLARE_MESSAGE_MAP()

private:
    // Gathers the application sessions of every active render endpoint, once.
    void CollectSessions();
    // One row per distinct process name, in code-unit order; row 0 selected.
    void FillProcessList();
    void DisableRestoreButtons();
    void FocusCloseButton();

    HICON m_hIcon;
    CListCtrl m_processList;
    // Rows are exactly the distinct process names of these sessions.
    std::vector<AudioSessionPtr> m_sessions;
};
