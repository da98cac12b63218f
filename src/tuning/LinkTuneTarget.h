#pragma once

#include "tuning/GuidedTuner.h"
#include "tuning/StepTest.h"

#include <QPointer>
#include <functional>

class ModbusLink;

// The guided tuner's drive behind the link: each capture is one StepTest
// (Current Tuning's Start), the fault record is register 16, the gains are
// written as Current Tuning's Enter writes them. Every exchange is repeated
// up to StepTest::Attempts times. It neither holds the link nor shows
// anything; the caller holds the link for the whole run.
class LinkTuneTarget : public TuneTarget
{
public:
    // `owner`: when it is destroyed during a wait, every later call fails
    // without touching the link again.
    LinkTuneTarget(ModbusLink &link, double amps, QObject *owner = nullptr);

    // Asked before and after every capture.
    std::function<bool()> stop;
    // Told of every capture as it is measured.
    std::function<void(const TuneCapture &, int best)> onCaptured;
    // Told once, at the first exchange that fails (before any write-back).
    std::function<void()> onLinkFailure;

    Shot capture(const TuneGains &gains) override;
    std::optional<quint16> faultRecord() override;
    bool writeGains(const TuneGains &gains) override;
    bool stopRequested() override { return stop && stop(); }
    void captured(const TuneCapture &c, int best) override
    {
        if (onCaptured)
            onCaptured(c, best);
    }

    // The drive's own automatic tuning: the command (register 97 = 1), the
    // gains it chose read back, and one capture with them, measured as any
    // other. The Tune… dialog and calibrix-cli tune both compare with it.
    struct DriveAuto {
        enum class Failed { Nothing, Command, Read, Capture };
        Failed failed = Failed::Nothing;
        quint16 failedReg = 0; // the register that did not answer (Command, Read)
        TuneGains gains;       // what the drive chose (once read)
        Shot shot;             // the capture with them
        bool ok() const { return failed == Failed::Nothing; }
    };
    DriveAuto runDriveAuto();

    // An exchange failed (the messages were given).
    bool linkFailed() const { return failed_; }
    // The owner went away during a wait.
    bool ownerGone() const { return hadOwner_ && !owner_; }
    // The gains last written (by a capture or a write), whether the drive took them or not.
    TuneGains lastWritten() const { return lastWritten_; }

private:
    bool fail(Exchange::Outcome outcome);

    ModbusLink &link_;
    double amps_;
    QPointer<QObject> owner_;
    bool hadOwner_ = false;
    bool failed_ = false;
    TuneGains lastWritten_;
};
