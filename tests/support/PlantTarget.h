#pragma once

#include "sim/StepModel.h"
#include "tuning/GuidedTuner.h"

#include <QList>
#include <algorithm>
#include <cmath>

// A drive for the guided tuner that is only its step-test model: each
// capture is the plant's response, as the drive's signed Q10 registers hold
// it. It misbehaves on request: a link that stops answering at a chosen
// capture, a fault recorded after one, a Stop pressed after one.
class PlantTarget : public TuneTarget
{
public:
    PlantTarget(const StepModel::Plant &plant, double amps) : plant_(plant), amps_(amps) {}

    int failLinkAt = 0;       // capture n finds the link gone (0: never)
    bool linkReturns = false; // the link is back after that capture failed (else it stays gone)
    int faultAfter = 0;       // the fault record shows FaultBits from capture n on (0: never)
    int stopAfter = 0;        // Stop is pressed during capture n (0: never)
    quint16 faultBefore = 0;  // what the fault record holds before any capture
    static constexpr quint16 FaultBits = 0x0004;

    TuneGains held;            // what the drive holds now
    QList<TuneGains> writes;   // every write of gains, a capture's included
    QList<TuneGains> captures; // the gains of every capture
    QList<int> indices;        // capture n's position in writes

    Shot capture(const TuneGains &gains) override
    {
        if (linkDown())
            return {false, {}, QStringLiteral("the drive did not answer the write of Kp (12 attempts)")};
        held = gains;
        writes << gains;
        if (failLinkAt > 0 && captures.size() + 1 == failLinkAt) {
            failed_ = true;
            return {false, {}, QStringLiteral("the drive did not answer the read of the samples (12 attempts)")};
        }
        captures << gains;
        QVector<double> out;
        for (double v : StepModel::response(plant_, gains.kp, gains.ki, amps_, int(captures.size())))
            out << std::clamp(std::round(v * 1024), -32768.0, 32767.0) / 1024;
        return {true, out, {}};
    }
    std::optional<quint16> faultRecord() override
    {
        if (linkDown())
            return std::nullopt;
        return faultAfter > 0 && captures.size() >= faultAfter ? FaultBits : faultBefore;
    }
    bool writeGains(const TuneGains &gains) override
    {
        if (linkDown())
            return false;
        held = gains;
        writes << gains;
        return true;
    }
    bool stopRequested() override { return stopAfter > 0 && captures.size() >= stopAfter; }

private:
    bool linkDown() const { return failed_ && !linkReturns; }
    bool failed_ = false;

    StepModel::Plant plant_;
    double amps_;
};
