#include "shell/ShellWindow.h"

#include <QAction>

ShellWindow::ShellWindow(ModbusLink *link, QWidget *parent) : ChildWindow(link, parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Esc dismisses the window as a dialog's Esc does, by the same way as the
    // close box: through the workspace frame, which asks this window first.
    auto *dismiss = new QAction(this);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setShortcut(Qt::Key_Escape);
    dismiss->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(dismiss, &QAction::triggered, this, &ChildWindow::closeWindow);
    addAction(dismiss);
}
