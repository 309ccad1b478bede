// The dialog layer, all of it: what the application's code includes.
#pragma once

#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/win_app.h"
#include "platform/ui/wnd.h"
