// Resource ids of Veltrane. Plain #defines only: this header is read by the C++ code and by the
// resource compiler alike. The Close button is the platform's IDCANCEL (2).
#pragma once

#define IDD_MAIN_DIALOG 102
#define IDI_APP_ICON 128

#define IDC_PROCESS_LIST 1000
#define IDC_RESTORE 1001
#define IDC_RESTORE_ALL 1002

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
