// The floor for a Qt Widgets window like ours: a bare dialog with the same five controls at the same
// places (dialog units of 7 x 13 pixels) and 50 rows, and nothing else — no audio, no dialog layer.
// Ends when its window is closed or Escape is pressed.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

namespace {

class Bare final : public QWidget
{
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Bare window;
    window.setWindowTitle(QStringLiteral("Bare"));
    QFont font = window.font();
    font.setPointSize(8);
    window.setFont(font);
    window.resize(700, 406);
    auto* label = new QLabel(QStringLiteral("The following apps have active sound:"), &window);
    label->setGeometry(26, 24, 639, 13);
    auto* list = new QTreeWidget(&window);
    list->setGeometry(26, 49, 648, 309);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Process Name")});
    for (int i = 0; i < 50; ++i)
        list->addTopLevelItem(
            new QTreeWidgetItem(QStringList{QStringLiteral("app%1").arg(i, 2, 10, QLatin1Char('0'))}));
    const char* texts[] = {"Restore", "Restore All", "Close"};
    for (int i = 0; i < 3; ++i)
        (new QPushButton(QString::fromLatin1(texts[i]), &window))->setGeometry(394 + 96 * i, 366, 88, 23);
    window.show();
    return QApplication::exec();
}
