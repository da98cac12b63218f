#pragma once

#include "params/ParamTable.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <array>

class ModbusLink;
class RegisterAccess;

// The parameter set's transfers between the program and the drive, with no
// window and no message: the caller decides what to tell and to whom. Needs
// Qt Core only, so a program without widgets can provision drives with it.
//
// The Parameters Configuration window's Read RAM, Write RAM, Reset Driver and
// Write EEprom make exactly these sequences; only its messages, its label and
// its grid are its own.
//
//   - readRam: the sixteen registers in the table's order (0, 1, 31, 32, 64,
//     65, 68, 69, 72, 73, 78, 79, 80, 153, 255, 81), each one direct read of
//     one register with up to 12 attempts and a further ReplyWait after a
//     good reply. The first register that fails all its attempts ends it.
//   - writeRam / writeDefaults: sixteen RegisterAccess::WriteReg calls (four
//     attempts each, with the status texts) in the same order, with 50 ms
//     between writes and none after the last. A failed write does not stop
//     the sequence; the result tells which ones failed.
//   - storeToEeprom: register 12 = 1 as one direct write with up to 12
//     attempts; each attempt waits ReplyWait + 1000 ms before it looks at the
//     reply and 500 ms after it, and a good one settles for a ReplyWait.
//   - verify: readRam again, compared register by register with what was sent.
//     Once any attempt has failed (also one just before verify started), a
//     read reply may be a late answer meant for another register: from then
//     on each value is read again, up to ConfirmReads times, until two reads
//     in a row agree; a value that never settles fails the read-back there.
//
// Each operation holds the link for its whole run (LinkHold). With an owner,
// the sequence ends as soon as the owner is destroyed during one of its waits.
//
//     ParameterTransfer transfer(link, access);
//     const auto written = transfer.writeRam(table, ParameterTransfer::valuesOf(table));
//     if (written.status == ParameterTransfer::Status::Done && !written.anyFailed()) {
//         const auto check = transfer.verify(table, written.sent);
//         if (check.ok())
//             transfer.storeToEeprom();
//     }
class ParameterTransfer
{
public:
    static constexpr int Size = ParamTable::Size;
    using Words = std::array<quint16, Size>; // register values, in the table's order
    using Values = std::array<float, Size>;  // display units, in the table's order

    static constexpr int Attempts = 12; // direct reads and the store command
    static constexpr int StoreBeforeLookMs = 1000;
    static constexpr int StoreAfterLookMs = 500;
    static constexpr int WritePacingMs = 50;
    static constexpr int ConfirmReads = 3; // further reads of one value read back in doubt

    enum class Status {
        Done,      // the sequence ran to its end (a write sequence may hold failed writes)
        Failed,    // a direct transaction failed all its attempts; nothing after it was sent
        Unfit,     // nothing was sent: a value does not fit its register
        Refused,   // started inside another transaction's wait: the link refused it
        OwnerGone, // the owner was destroyed during a wait; the sequence stopped there
    };

    struct ReadResult {
        Status status = Status::Failed;
        int count = 0;      // rows read, from row 0 on
        Words words{};      // the register values of rows 0 .. count - 1, unsigned
        int failedRow = -1; // the row whose read gave up (or whose read-back never settled), or -1
        int confirmed = 0;  // rows read again because an attempt had failed (verify only)

        bool ok() const { return status == Status::Done; }
        // Sets the Value of every row read (display units); the others keep theirs.
        void applyTo(ParamTable &table) const;
    };

    // A value that its register cannot hold (negative, too large, not a number).
    struct Unfit {
        int row = 0;
        quint16 reg = 0;
        QString name;
        float value = 0;
    };

    struct WriteResult {
        Status status = Status::Failed;
        Words sent{};                    // the word each row's write carried
        std::array<bool, Size> failed{}; // the row's WriteReg failed all its attempts
        int written = 0;                 // rows whose WriteReg ran
        QList<Unfit> unfit;              // with Status::Unfit: every such row

        bool anyFailed() const;
        // The last write (register 81), which is what WriteFail tells afterwards.
        bool lastFailed() const { return failed.back(); }
        QList<quint16> failedRegisters(const ParamTable &table) const;
    };

    struct Mismatch {
        int row = 0;
        quint16 reg = 0;
        QString name;
        quint16 sent = 0;
        quint16 read = 0;
    };

    struct VerifyResult {
        Status status = Status::Failed; // Done once all sixteen were read back
        ReadResult readBack;
        QList<Mismatch> mismatches; // in the table's order

        bool ok() const { return status == Status::Done && mismatches.isEmpty(); }
    };

    ParameterTransfer(ModbusLink &link, RegisterAccess &access, QObject *owner = nullptr);

    ReadResult readRam(const ParamTable &table);
    // Writes `values` (display units, row by row) through each row's scale.
    // Nothing is sent when any value does not fit its register.
    WriteResult writeRam(const ParamTable &table, const Values &values);
    // The factory defaults: 1000, 200, 1024, 1, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1000, 0, 0.
    WriteResult writeDefaults(const ParamTable &table);
    Status storeToEeprom();
    // Reads the sixteen back and compares them with `sent`.
    VerifyResult verify(const ParamTable &table, const Words &sent);

    static Values valuesOf(const ParamTable &table);
    static Values defaultsOf(const ParamTable &table);
    static QList<Unfit> unfitValues(const ParamTable &table, const Values &values);

private:
    bool ownerGone() const;
    // readRam; with `confirm`, values read after a failed attempt are read
    // again until two agree (verify).
    ReadResult readRows(const ParamTable &table, bool confirm);

    ModbusLink &link_;
    RegisterAccess &access_;
    QObject *owner_;
    QPointer<QObject> ownerAlive_;
};
