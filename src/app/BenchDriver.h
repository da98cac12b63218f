#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class MainWindow;
class QSocketNotifier;
class QTimer;
class QWidget;

// Drives the program as an engineer would, for the program-level benchmark
// (bench/app): opens the port on COM1, logs in as Administrator with the
// simulated drive's password, opens the parameters window, then clicks Read
// RAM once for each "go" line read on standard input and prints
// "read-ram MS" for the time from the click to the closing message
// ("read-ram-failed" when another message comes instead). Every
// message box is answered with its default button, as soon as it shows.
// "ready" is printed once Read RAM can be clicked; "quit" ends the program.
// Only made when CALIBRIX_BENCH_DRIVE is set.
class BenchDriver final : public QObject
{
public:
    BenchDriver(MainWindow &main, QString password);
    void start();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Stage { Open, LogIn, Parameters, Ready, Reading };
    void step();
    void command();
    void click(QWidget *button);
    void say(const QByteArray &line);

    MainWindow &main_;
    QString password_;
    Stage stage_ = Stage::Open;
    QTimer *poll_ = nullptr;
    QSocketNotifier *input_ = nullptr;
    QByteArray pending_;
    QPointer<QWidget> readButton_;
    QElapsedTimer clicked_;
    bool boxHandled_ = false;
};
