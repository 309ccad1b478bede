// The bare Qt Widgets window of the start-up benchmark's peers: the same five controls as our dialog at the
// same places (dialog units of 7 x 13 pixels), one row per name, and nothing else. Ends when its window is
// closed or Escape is pressed.
#pragma once

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

namespace bench {

class BareWindow final : public QWidget
{
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            close();
    }
};

// Makes the application, shows the window with `names` and runs it until it is closed.
inline int RunBareWindow(int argc, char** argv, const QStringList& names)
{
    QApplication application(argc, argv);
    BareWindow window;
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
    for (const QString& name : names)
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
    const char* texts[] = {"Restore", "Restore All", "Close"};
    for (int i = 0; i < 3; ++i)
        (new QPushButton(QString::fromLatin1(texts[i]), &window))->setGeometry(394 + 96 * i, 366, 88, 23);
    window.show();
    return QApplication::exec();
}

} // namespace bench
