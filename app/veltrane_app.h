// The application object: starts COM, runs the main dialog once and ends the process with it.
#pragma once

#include "platform/ui/framework.h"

class CVeltraneApp : public CWinApp
{
public:
    CVeltraneApp();

    // FALSE always, so the process ends when the dialog has closed (or at once when COM cannot start).
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CVeltraneApp theApp;
