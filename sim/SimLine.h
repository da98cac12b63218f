#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

class SimDrive;

// The drive's side of the serial line: request bytes come in one at a time,
// are framed by length (the drive tolerates the gaps a PC leaves between
// bytes), and each answer is scheduled byte by byte at the line's pace after
// the drive's turnaround. The in-process port and the pty program share it,
// so both paths see the same timing.
class SimLine
{
public:
    using Timed = QPair<double, quint8>; // time the byte has fully arrived, byte

    explicit SimLine(SimDrive &drive) : drive_(drive) {}

    void setCharTimeMs(double ms) { charMs_ = ms; }
    double charTimeMs() const { return charMs_; }
    // Forgets a half-received request, as after a reopen.
    void reset();
    // One request byte written by the PC at `now`. Reply bytes go to `out`
    // with the times they have fully arrived at the PC's end.
    void receive(quint8 byte, double now, QList<Timed> &out);

private:
    QByteArray takeRequest();

    SimDrive &drive_;
    double charMs_ = 11000.0 / 38400;
    QByteArray assembling_;
    int framed_ = 0; // where the next request by length begins in assembling_
    double lastByteAt_ = 0;
    double lineFreeAt_ = 0;
    double replyEndsAt_ = 0; // the last reply's last byte has arrived then
};
