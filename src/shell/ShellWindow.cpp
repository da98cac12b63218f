#include "shell/ShellWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiSubWindow>

ShellWindow::ShellWindow(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Esc dismisses the window as a dialog's Esc does, by the same way as the
    // close box: through the workspace frame, which asks this window first.
    auto *dismiss = new QAction(this);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setShortcut(Qt::Key_Escape);
    dismiss->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(dismiss, &QAction::triggered, this, [this] {
        if (auto *frame = qobject_cast<QMdiSubWindow *>(parentWidget()))
            frame->close();
        else
            close();
    });
    addAction(dismiss);
}

ShellWindow::Busy::Busy(ShellWindow &window) : window_(&window)
{
    ++window.busy_;
}

ShellWindow::Busy::~Busy()
{
    if (!window_ || --window_->busy_ > 0 || !window_->closePending_)
        return;
    window_->closePending_ = false;
    window_->close();
}

void ShellWindow::closeEvent(QCloseEvent *event)
{
    if (busy_ > 0) {
        closePending_ = true;
        event->ignore();
        return;
    }
    closing();
    closed_ = true;
    event->accept();
}
