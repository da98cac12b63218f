#pragma once

// The host port the program's side of a benchmark runs on: the programs' own
// (HostSerialPort) unless "--port NAME[,NAME...]" asks for others, so that
// one build measures each port against the same reference in the same run.
//
//   host          HostSerialPort (the default)
//   qt            QtSerialPort
//   posix-hangup  PosixSerialPort, idle loss by a hang-up notifier
//   posix-timer   PosixSerialPort, idle loss by a timer check
//
// With several, a benchmark that compares them switches between them (the
// device closed on one and opened on the next) in alternate pieces; the
// others run on the first.

#include "link/HostSerialPort.h"
#include "link/PosixSerialPort.h"
#include "link/QtSerialPort.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace bench
{
inline QStringList &portChoices()
{
    static QStringList choices{QStringLiteral("host")};
    return choices;
}

inline bool knownPort(const QString &name)
{
    return QStringList{QStringLiteral("host"), QStringLiteral("qt"), QStringLiteral("posix-hangup"),
                       QStringLiteral("posix-timer")}
        .contains(name);
}

// Takes "--port NAME[,NAME...]" out of `args`; false for a name not listed above.
inline bool takePortOption(QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--port"));
    if (at < 0)
        return true;
    if (at + 1 >= args.size())
        return false;
    const QStringList names = args[at + 1].split(QLatin1Char(','));
    for (const QString &name : names) {
        if (!knownPort(name))
            return false;
    }
    portChoices() = names;
    args.remove(at, 2);
    return true;
}

inline std::unique_ptr<SerialPort> makeHostPort(const QString &name)
{
    if (name == QLatin1String("qt"))
        return std::make_unique<QtSerialPort>();
    if (name == QLatin1String("posix-hangup"))
        return std::make_unique<PosixSerialPort>(PosixSerialPort::IdleWatch::HangUp);
    if (name == QLatin1String("posix-timer"))
        return std::make_unique<PosixSerialPort>(PosixSerialPort::IdleWatch::Timer);
    return std::make_unique<HostSerialPort>();
}

// A port in words, for a benchmark's output.
inline QString portDescription(const QString &name)
{
    if (name == QLatin1String("qt"))
        return QStringLiteral("QtSerialPort");
    if (name == QLatin1String("posix-hangup"))
        return QStringLiteral("PosixSerialPort (hang-up notifier)");
    if (name == QLatin1String("posix-timer"))
        return QStringLiteral("PosixSerialPort (idle timer)");
#ifdef Q_OS_UNIX
    return PosixSerialPort::defaultIdleWatch() == PosixSerialPort::IdleWatch::HangUp
               ? QStringLiteral("PosixSerialPort (hang-up notifier)")
               : QStringLiteral("PosixSerialPort (idle timer)");
#else
    return QStringLiteral("QtSerialPort");
#endif
}

// The ports chosen, as one port to the link: one of them at a time.
class PortSet final : public SerialPort
{
public:
    explicit PortSet(const QStringList &names = portChoices()) : names_(names)
    {
        for (const QString &name : names_) {
            ports_.push_back(makeHostPort(name));
            ports_.back()->setLostHandler([this, p = ports_.back().get()] {
                if (p == &current())
                    reportLost();
            });
        }
    }
    int size() const { return int(ports_.size()); }
    QString description(int i) const { return portDescription(names_[i]); }
    // Closes the device on the port in use and opens it on port i.
    bool use(int i)
    {
        if (i == current_)
            return current().isOpen();
        const bool wasOpen = current().isOpen();
        current().close();
        current_ = i;
        return !wasOpen || current().open(device_, settings_);
    }

    bool open(const QString &device, const LineSettings &settings) override
    {
        device_ = device;
        settings_ = settings;
        return current().open(device, settings);
    }
    void close() override { current().close(); }
    bool isOpen() const override { return ports_[size_t(current_)]->isOpen(); }
    void discardOutput() override { current().discardOutput(); }
    void discardInput() override { current().discardInput(); }
    qint64 bytesWaiting() override { return current().bytesWaiting(); }
    bool write(const QByteArray &bytes) override { return current().write(bytes); }
    QByteArray readAll() override { return current().readAll(); }
    QString errorText() const override { return ports_[size_t(current_)]->errorText(); }
    OpenError lastOpenError() const override { return ports_[size_t(current_)]->lastOpenError(); }

private:
    SerialPort &current() { return *ports_[size_t(current_)]; }

    QStringList names_;
    std::vector<std::unique_ptr<SerialPort>> ports_;
    int current_ = 0;
    QString device_;
    LineSettings settings_;
};
} // namespace bench
