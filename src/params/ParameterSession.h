#pragma once

#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class ModbusLink;
class RegisterAccess;

// One engineer's work on one drive's parameter set, without widgets: the
// table (names and the values meant for the drive), the drive's values as
// last read, whether its RAM is known to hold what was last written, the
// snapshots taken on the way, and the sequences that talk to the drive:
//
//   - read:  Read RAM; the table takes the values read (also those read
//            before a failure), the drive's values only a whole read.
//   - write: write the sixteen, read them back (unless told not to), store
//            them in EEPROM (when asked and only once read back as
//            written). A write that failed, a read-back that gave up or
//            differs is never stored.
//   - store, reset (the factory defaults written, read back, stored),
//     restore (a snapshot written and read back).
//
// Every sequence ends in one Outcome; the window, calibrix-cli write and
// calibrix-cli provision only turn it into their own words.
//
// With an owner, a sequence stops as soon as the owner is destroyed during
// one of its waits and then touches nothing of the session (which may have
// gone with its owner): the Outcome tells it as Stopped with ownerGone.
class ParameterSession
{
public:
    using Values = ParameterTransfer::Values;
    using Words = ParameterTransfer::Words;
    using Mismatch = ParameterTransfer::Mismatch;

    // Whether the drive's RAM is known to hold what this session last wrote.
    enum class RamState { NotWritten, Verified, Unverified };

    enum class Step { Read, Write, Verify, Store };

    struct Outcome {
        enum class End {
            Done,     // every step asked for ran; what was read back is what was written
            Mismatch, // written and read back in full, but some register holds something else
            Failed,   // `step` gave up (or the link refused it, or a value did not fit)
            Stopped,  // the owner went during `step`, or a stop was asked for after it
        };
        End end = End::Done;
        Step step = Step::Read;                 // where it ended; its last step when Done
        bool ownerGone = false;                 // Stopped during a wait, not between steps
        ParameterTransfer::ReadResult read;     // of Read RAM, or the read-back
        ParameterTransfer::WriteResult written; // of the write
        std::optional<bool> readBackAsWritten;  // all sixteen read back: whether they match
        QList<Mismatch> mismatches;             // of the read-back, in the table's order
        bool stored = false;

        bool ok() const { return end == End::Done; }
        bool gone() const { return end == End::Stopped && ownerGone; }
        // What `step` sent before it stopped or failed: "register 31 did not
        // answer after 12 attempts", "register 1, 31 did not confirm the
        // write after 4 attempts (...)", "the link refused the request".
        QString failure(const ParamTable &table) const;
    };

    // The ways a mismatch is told; each holds every register that differs.
    enum class MismatchForm {
        Message, // the window's box: the parameter, sent and read in its unit
        Lines,   // a line a register, the words: "  register 1 (Ki): sent 9, read 8"
        OneLine, // the same joined with "; ", for a report's column
    };

    struct Snapshot {
        QString label;
        Values values;
    };

    // Asked between a sequence's steps (after the write, after the read-back,
    // before the store): true ends it there, and nothing more is sent.
    using StopCheck = std::function<bool()>;

    ParameterSession(ModbusLink &link, RegisterAccess &access, QObject *owner = nullptr,
                     ParamTable table = ParamTable());

    ParamTable &table() { return table_; }
    const ParamTable &table() const { return table_; }
    const std::optional<Values> &driveValues() const { return driveValues_; }
    RamState ramState() const { return ramState_; }
    // The row's value is not (known to be) what the drive holds.
    bool pending(int row) const;

    const QList<Snapshot> &snapshots() const { return snapshots_; }
    // Keeps the drive's values, when known, under `label` (with %1 for its number).
    void takeSnapshot(const QString &label);

    // Heard whenever the drive's values change (or become unknown).
    void onDriveValuesChanged(std::function<void()> heard) { driveValuesChanged_ = std::move(heard); }
    void setStopCheck(StopCheck check) { stopCheck_ = std::move(check); }
    // Heard as a step of write() begins (the write, the read-back, the store).
    void onStep(std::function<void(Step)> heard) { stepHeard_ = std::move(heard); }
    // The store, once begun, runs to its end even when the owner goes.
    void setStoreOutlivesOwner(bool on) { storeOutlivesOwner_ = on; }

    Outcome read();
    Outcome write(const Values &values, bool verify = true, bool store = false);
    Outcome store();
    Outcome reset();
    // Writes snapshot `index` and reads it back; the table takes its values
    // once the drive was read back in full (whether or not it matched).
    Outcome restore(int index);

    QString mismatchText(const Outcome &outcome, MismatchForm form) const;

private:
    ParameterTransfer transfer(bool bound = true);
    bool ownerGone() const;
    bool stopAsked() const;
    void heard(Step step) const;
    void setDriveValues(const std::optional<Values> &values);
    Outcome storeStep(Outcome out);

    ModbusLink &link_;
    RegisterAccess &access_;
    QObject *owner_;
    QPointer<QObject> ownerAlive_;
    ParamTable table_;
    // The drive's values as last read (Read RAM, or the read-back after a
    // write); nothing until then, or after a write that was not read back.
    std::optional<Values> driveValues_;
    RamState ramState_ = RamState::NotWritten;
    QList<Snapshot> snapshots_;
    std::function<void()> driveValuesChanged_;
    std::function<void(Step)> stepHeard_;
    StopCheck stopCheck_;
    bool storeOutlivesOwner_ = false;
};
