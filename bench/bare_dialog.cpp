// The floor for a Qt Widgets window like ours: the bare window (bare_window.h) with 50 rows, and nothing
// else — no audio, no dialog layer.
#include "bench/bare_window.h"

int main(int argc, char** argv)
{
    QStringList names;
    for (int i = 0; i < 50; ++i)
        names.append(QStringLiteral("app%1").arg(i, 2, 10, QLatin1Char('0')));
    return bench::RunBareWindow(argc, argv, names);
}
