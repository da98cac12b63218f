#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What a drive tells of its step test beyond the sample registers. A real
// drive tells nothing; the simulated drive states how it records.
struct StepRecording {
    std::optional<double> samplePeriodMs; // time between recorded samples
    std::optional<int> preTrigger;        // samples recorded before the step
    QString source;                       // who states them, for the engineer: "the simulated drive"
};

// The current-loop gains and the step-test current, kept for the life of the
// program in its context: they outlive every Current Tuning window.
struct TuningState {
    float KpValue = 0;
    float KiValue = 0;
    float ITest = 0; // amperes
    // The drive on the open port as it named itself at Log In ("VX140",
    // "V1.2"); empty when it did not. Kept with every step capture.
    QString driveModel;
    QString driveFirmware;

    // What the drive on the open port states of its step test; unset, or
    // empty answers, when nothing is known. Set by main(), which knows which
    // port is the simulated drive.
    std::function<StepRecording()> recording;
    // The session's step captures and what the analysis of them shows: made
    // by the tuning area the first time a window asks for them, and kept
    // here so that they outlive every Current Tuning window. Its type is the
    // tuning area's own.
    std::shared_ptr<QObject> session;
};
