#pragma once

#include "link/Exchange.h"

#include <QString>
#include <QVector>
#include <functional>

class ModbusLink;
class QObject;

// One current step test on the drive, as Current Tuning's Start runs it:
// Kp, Ki and the test current are written (Kp and Ki rounded by the link,
// the current in whole steps of 1/1024 A after a short wait), the test is
// triggered (the drive answers late), and the 200 samples are read in one
// block and decoded from signed Q10 amperes. Each exchange is repeated up to
// Attempts times; a lost trigger reply sends the trigger again, a lost block
// reply repeats only the read, so the drive runs the test once.
//
// It neither holds the link nor shows anything: the caller does both. Needs
// Qt Core only.
namespace StepTest
{
constexpr int Attempts = 12;

// The exchanges of one test, in order.
enum class Stage { Kp, Ki, TestCurrent, Trigger, Block };

struct Request {
    float kp = 0;
    float ki = 0;
    float amps = 0; // the test current
    // Runs as each stage starts, before its first request goes out.
    std::function<void(Stage)> starting = {};
};

struct Result {
    Exchange::Outcome outcome = Exchange::Outcome::Failed;
    Stage stage = Stage::Kp; // the stage that failed; Block when the test succeeded
    QVector<float> samples;  // amperes, one per recorded sample; empty unless ok()
    bool ok() const { return outcome == Exchange::Outcome::Ok; }
    // Why it failed, for a report ("the drive did not answer the trigger");
    // empty when it succeeded.
    QString why() const;
};

// The test current as the register holds it: amperes x 1024.
float toQ10(float amps);
// A sample register as amperes.
float fromQ10(quint16 word);

// Runs one test. With an `owner`, a wait that outlives it ends the test
// with Exchange::Outcome::OwnerGone (see Exchange::run).
Result run(ModbusLink &link, const Request &request, QObject *owner = nullptr);
} // namespace StepTest
