#include "shell/ShellWindow.h"

#include <QAction>
#include <QKeyEvent>
#include <QPushButton>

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

void ShellWindow::setDefaultButton(QPushButton *button)
{
    if (defaultButton_)
        defaultButton_->setDefault(false);
    defaultButton_ = button;
    if (button)
        button->setDefault(true);
}

void ShellWindow::keyPressEvent(QKeyEvent *event)
{
    // Enter that no control took (a line edit, a closed drop-down list and a
    // label pass it on) presses the default button, as a dialog does.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
        if (defaultButton_ && defaultButton_->isVisible() && defaultButton_->isEnabled()) {
            defaultButton_->click();
            event->accept();
            return;
        }
    }
    ChildWindow::keyPressEvent(event);
}
