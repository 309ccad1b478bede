#include "platform/ui/qt/dialog_units.h"

#include "platform/ui/dialog_backend.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>

namespace platform::ui::qt {

BaseUnits MeasureBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

RECT DialogUnitsToPixels(const RECT& units, BaseUnits base)
{
    return RECT{ScaleRounded(units.left, base.cx, 4), ScaleRounded(units.top, base.cy, 8),
                ScaleRounded(units.right, base.cx, 4), ScaleRounded(units.bottom, base.cy, 8)};
}

QFont DialogFont(WStringView typeface, int pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString name = QString::fromUtf16(typeface.data(), static_cast<qsizetype>(typeface.size()));
    if (name != QLatin1String("MS Shell Dlg") && name != QLatin1String("MS Shell Dlg 2"))
        font.setFamily(name);
    if (pointSize > 0)
        font.setPointSize(pointSize);
    return font;
}

} // namespace platform::ui::qt
