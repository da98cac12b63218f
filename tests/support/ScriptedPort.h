#pragma once

#include "link/Clock.h"
#include "link/SerialPort.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>

// A serial port whose far end follows a script: each complete 8-byte request
// takes the next scripted reply. A reply can stay hidden for a number of
// looks (bytesWaiting calls), so a test says "complete only after k waits"
// without depending on how long the waits are. Every operation is logged.
class ScriptedPort final : public SerialPort
{
public:
    struct Reply {
        QByteArray bytes;
        int hiddenLooks = 0; // looks that still see nothing
        int growPerLook = 0; // when set, each look sees this many bytes more
    };

    explicit ScriptedPort(Clock &clock) : clock_(clock) {}

    bool open(const QString &device, const LineSettings &settings) override
    {
        ops << QStringLiteral("open");
        if (openFails)
            return false;
        device_ = device;
        this->settings = settings;
        open_ = true;
        return true;
    }
    void close() override
    {
        ops << QStringLiteral("close");
        open_ = false;
        pending_.clear();
    }
    bool isOpen() const override { return open_; }
    void discardOutput() override { ops << QStringLiteral("discardOutput"); }
    void discardInput() override
    {
        ops << QStringLiteral("discardInput");
        pending_.clear();
        hidden_ = 0;
        grow_ = 0;
    }
    qint64 bytesWaiting() override
    {
        lookTimes << clock_.nowMs();
        if (onLook)
            onLook(int(lookTimes.size()));
        if (!open_)
            return 0;
        if (hidden_ > 0) {
            --hidden_;
            return 0;
        }
        if (grow_ > 0)
            visible_ = std::min<qint64>(pending_.size(), visible_ + grow_);
        else
            visible_ = pending_.size();
        return visible_;
    }
    bool write(const QByteArray &bytes) override
    {
        ops << QStringLiteral("write");
        if (!open_)
            return false;
        for (const char c : bytes) {
            written << qMakePair(clock_.nowMs(), quint8(c));
            assembling_.append(c);
            if (assembling_.size() == 8) {
                requests << assembling_;
                assembling_.clear();
                if (!replies.isEmpty()) {
                    const Reply r = replies.takeFirst();
                    pending_ += r.bytes;
                    hidden_ = r.hiddenLooks;
                    grow_ = r.growPerLook;
                    visible_ = 0;
                }
            }
        }
        return true;
    }
    QByteArray readAll() override
    {
        ops << QStringLiteral("readAll");
        if (!open_ || hidden_ > 0)
            return {};
        const QByteArray out = pending_.left(grow_ > 0 ? visible_ : pending_.size());
        pending_.remove(0, out.size());
        visible_ = 0;
        return out;
    }

    // Puts bytes in the receive buffer now, as if they had just arrived.
    void arrive(const QByteArray &bytes) { pending_ += bytes; }

    bool openFails = false;
    LineSettings settings;
    QList<Reply> replies;       // consumed one per complete request
    QList<QByteArray> requests; // every complete request written
    QList<QPair<double, quint8>> written;
    QList<double> lookTimes; // clock reading at each bytesWaiting call
    QStringList ops;
    std::function<void(int look)> onLook;

private:
    Clock &clock_;
    QString device_;
    bool open_ = false;
    QByteArray assembling_;
    QByteArray pending_;
    int hidden_ = 0;
    int grow_ = 0;
    qint64 visible_ = 0;
};
