#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Line settings as the settings text "38400,n,8,2" gives them.
struct LineSettings {
    qint32 baud = 38400;
    char parity = 'n'; // n, e, o, m, s
    int dataBits = 8;
    int stopBits = 2;

    static std::optional<LineSettings> parse(const QString &text);
    QString toString() const;
    // Time one character occupies on the line (start, data, parity, stop bits).
    double charTimeMs() const;
};

// Why an open failed, as far as the port can tell.
struct OpenError {
    enum class Kind { None, PermissionDenied, Busy, Missing, Other };
    Kind kind = Kind::None;
    int sysErrno = 0; // the system's error number; 0 where there is none
    friend bool operator==(const OpenError &, const OpenError &) = default;
};

// What the link needs of a serial port, and no more. The port is binary:
// bytes in, bytes out, no text conversion.
class SerialPort
{
public:
    virtual ~SerialPort() = default;
    virtual bool open(const QString &device, const LineSettings &settings) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void discardOutput() = 0;
    virtual void discardInput() = 0;
    virtual qint64 bytesWaiting() = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    virtual QByteArray readAll() = 0;
    // Why the last open failed, for logs; never shown in place of the fixed messages.
    virtual QString errorText() const { return {}; }
    // Why the last open failed, meaningful after open() returned false; a
    // port that cannot tell says Other.
    virtual OpenError lastOpenError() const { return {OpenError::Kind::Other, 0}; }

    // Told when the device goes away while the port is open (an unplugged
    // adapter, a pty whose other end closed); the port has closed itself by
    // then. It may come in the middle of a transaction: a handler takes
    // note and acts later.
    void setLostHandler(std::function<void()> handler) { lostHandler_ = std::move(handler); }

protected:
    void reportLost()
    {
        if (lostHandler_)
            lostHandler_();
    }

private:
    std::function<void()> lostHandler_;
};
