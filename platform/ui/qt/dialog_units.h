// Dialog units in the Qt backend. They become pixels from the base units of the dialog font, measured as
// the platform does: the average width of the 52 letters and the font's height. The template's
// "MS Shell Dlg" is the desktop's general sans font at the template's point size. Below the backend and
// its window record (qt_window.h), which keeps a dialog's base units. UI thread only.
#pragma once

#include "platform/ui_types.h"
#include "platform/wide.h"

class QFont;

namespace platform::ui::qt {

// The platform's dialog base units of a font: the average character width and the height, pixels.
struct BaseUnits
{
    int cx = 0;
    int cy = 0;
};
BaseUnits MeasureBaseUnits(const QFont& font);
// Dialog units to pixels with the platform's rounding (MulDiv: to the nearest, halves away from 0).
RECT DialogUnitsToPixels(const RECT& units, BaseUnits base);
// The font of a template's typeface and size: "MS Shell Dlg" (and its "2") is the desktop's sans.
QFont DialogFont(WStringView typeface, int pointSize);

} // namespace platform::ui::qt
