// The smallest Qt Widgets program with a main window: what start-up to a
// first paint costs the toolkit alone, the yardstick of bench_shell_startup.
// Says "shown" on standard output once its central widget has painted.

#include <QApplication>
#include <QMainWindow>
#include <cstdio>

namespace
{
class ReportPaint final : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
        }
        return false;
    }
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *central = new QWidget(&window);
    window.setCentralWidget(central);
    ReportPaint reporter;
    central->installEventFilter(&reporter);
    window.showMaximized();
    return app.exec();
}
