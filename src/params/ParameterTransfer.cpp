/*
 * Moves the sixteen parameters between a table and the drive, one register at a time in table
 * order. Reads and the EEPROM store go through Exchange with the repeat policy set here, RAM
 * writes through RegisterAccess. Each run holds the link from its first request to its last.
 * writeRam() records the words it sent, and verify() needs exactly those to compare with a
 * confirming read. Results are returned to the caller; of the methods here only applyTo() changes
 * a table.
 */
#include "params/ParameterTransfer.h"

#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"

#include <algorithm>

namespace
{
ParameterTransfer::Status statusOf(Exchange::Outcome outcome)
{
    switch (outcome) {
    case Exchange::Outcome::Ok: return ParameterTransfer::Status::Done;
    case Exchange::Outcome::Refused: return ParameterTransfer::Status::Refused;
    case Exchange::Outcome::OwnerGone: return ParameterTransfer::Status::OwnerGone;
    case Exchange::Outcome::Failed: break;
    }
    // Any outcome without its own case ends as Failed, never as Done.
    return ParameterTransfer::Status::Failed;
}

// The direct transactions: the first attempt and up to eleven repeats, and a
// further ReplyWait after a good reply before anything else is sent.
Exchange::Policy directPolicy()
{
    Exchange::Policy policy;
    policy.attempts = ParameterTransfer::Attempts;
    policy.settle = true;
    return policy;
}
} // namespace

void ParameterTransfer::ReadResult::applyTo(ParamTable &table) const
{
    // Only the first `count` words were read. After a failure at row 5, count is 5 and rows 0 to 4
    // change.
    for (int i = 0; i < count; ++i)
        table[i].Value = table[i].fromRegister(words[size_t(i)]);
}

bool ParameterTransfer::WriteResult::anyFailed() const
{
    return std::any_of(failed.begin(), failed.end(), [](bool f) { return f; });
}

QList<quint16> ParameterTransfer::WriteResult::failedRegisters(const ParamTable &table) const
{
    QList<quint16> out;
    for (int i = 0; i < Size; ++i)
        if (failed[size_t(i)])
            out << table[i].Register;
    return out;
}

ParameterTransfer::ParameterTransfer(ModbusLink &link, RegisterAccess &access, QObject *owner)
    : link_(link), access_(access), owner_(owner), ownerAlive_(owner)
{
}

bool ParameterTransfer::ownerGone() const
{
    // Without an owner this is false, so an unbound transfer is not cut short here.
    return owner_ && ownerAlive_.isNull();
}

ParameterTransfer::Values ParameterTransfer::valuesOf(const ParamTable &table)
{
    Values out{};
    for (int i = 0; i < Size; ++i)
        out[size_t(i)] = table[i].Value;
    return out;
}

ParameterTransfer::Values ParameterTransfer::defaultsOf(const ParamTable &table)
{
    Values out{};
    for (int i = 0; i < Size; ++i)
        out[size_t(i)] = table[i].DefaultValue;
    return out;
}

// Fit is judged in register units through each row's scale: a peak current of 64 becomes 65536 and
// is listed, 63.99 becomes 65526 and is not.
QList<ParameterTransfer::Unfit> ParameterTransfer::unfitValues(const ParamTable &table, const Values &values)
{
    QList<Unfit> out;
    for (int i = 0; i < Size; ++i) {
        const ParamEntry &e = table[i];
        if (!e.wireWord(values[size_t(i)]))
            out << Unfit{i, e.Register, e.Name, values[size_t(i)]};
    }
    return out;
}

ParameterTransfer::ReadResult ParameterTransfer::readRam(const ParamTable &table)
{
    return readRows(table, false);
}

ParameterTransfer::ReadResult ParameterTransfer::readRows(const ParamTable &table, bool confirm)
{
    LinkHold hold(link_);
    ReadResult out;
    // A read reply carries no register number, so once an attempt has
    // failed a value read back may be a late answer meant for another
    // register: from then on each one is read again until two reads in a
    // row agree.
    const quint64 failedBefore = link_.failedReplies();
    // Starts from the link's own report, so a reply missed before this run already calls for
    // confirmation.
    bool doubt = link_.replyMissed();
    const auto readOnce = [&](int row, quint16 &word) {
        const Exchange::Result r =
            Exchange::run(link_, Exchange::Request::read(table[row].Register), directPolicy(), owner_);
        if (!r.ok()) {
            out.status = statusOf(r.outcome);
            // When the owner is gone no row is blamed; the status alone tells the caller to stop.
            if (out.status != Status::OwnerGone)
                out.failedRow = row;
            return false;
        }
        word = r.word();
        return true;
    };
    for (int i = 0; i < Size; ++i) {
        quint16 word = 0;
        if (!readOnce(i, word))
            return out;
        // Looked at after the row's own read, so a row that needed a repeat is itself confirmed.
        // Once set, doubt stays on for all later rows.
        doubt = doubt || link_.failedReplies() != failedBefore;
        if (confirm && doubt) {
            bool agreed = false;
            for (int extra = 0; extra < ConfirmReads && !agreed; ++extra) {
                quint16 again = 0;
                if (!readOnce(i, again))
                    return out;
                // Each extra read is compared with the one just before it, not with the first: 7,
                // 9, 9 settles on 9. The late answer may have been the first one.
                agreed = again == word;
                word = again;
            }
            ++out.confirmed;
            if (!agreed) {
                out.status = Status::Failed;
                out.failedRow = i;
                return out;
            }
        }
        // Stored and counted only after any confirmation, so a row whose reads never agreed is not
        // among the first `count` words.
        out.words[size_t(i)] = word;
        out.count = i + 1;
    }
    out.status = Status::Done;
    return out;
}

ParameterTransfer::WriteResult ParameterTransfer::writeRam(const ParamTable &table, const Values &values)
{
    WriteResult out;
    // All sixteen are checked before the first write, so one unfit value cannot leave the drive
    // with half a set.
    out.unfit = unfitValues(table, values);
    if (!out.unfit.isEmpty()) {
        out.status = Status::Unfit;
        return out;
    }
    LinkHold hold(link_);
    for (int i = 0; i < Size; ++i) {
        const ParamEntry &e = table[i];
        const float value = values[size_t(i)];
        // The dereference relies on the unfit check above. The word is recorded even if its write
        // then fails.
        out.sent[size_t(i)] = *e.wireWord(value);
        // The word the single-precision product rounds to (halves to even),
        // as every window's write sends it.
        out.failed[size_t(i)] = !access_.WriteReg(Reg::DriveAddress, e.Register, out.sent[size_t(i)]).ok();
        // Counts rows tried, not rows accepted: a register that fails is marked in `failed` and
        // the loop goes on to the next.
        out.written = i + 1;
        // The pause separates two writes, so none follows the last. It is skipped once the owner
        // is gone.
        if (!ownerGone() && i + 1 < Size)
            link_.DelayMs(WritePacingMs);
        // Tested after both the write and the pause, since the owner can go during either.
        // Returning here also keeps the next round from reading `table`, which may have gone with
        // the owner.
        if (ownerGone()) {
            out.status = Status::OwnerGone;
            return out;
        }
    }
    out.status = Status::Done;
    return out;
}

ParameterTransfer::WriteResult ParameterTransfer::writeDefaults(const ParamTable &table)
{
    return writeRam(table, defaultsOf(table));
}

ParameterTransfer::Status ParameterTransfer::storeToEeprom()
{
    LinkHold hold(link_);
    // The drive takes its time to copy its working parameters.
    Exchange::Policy policy = directPolicy();
    policy.extraBeforeLookMs = StoreBeforeLookMs;
    policy.extraAfterLookMs = StoreAfterLookMs;
    // Sent through Exchange rather than WriteReg, so Attempts applies, the number ParameterSession
    // quotes when the store gets no answer.
    return statusOf(Exchange::run(link_, Exchange::Request::write(Reg::Store, 1), policy, owner_).outcome);
}

ParameterTransfer::VerifyResult ParameterTransfer::verify(const ParamTable &table, const Words &sent)
{
    VerifyResult out;
    out.readBack = readRows(table, true);
    out.status = out.readBack.status;
    // Covers only the rows actually read. After a read-back that failed, an empty mismatch list
    // proves nothing, so callers must look at the status first.
    for (int i = 0; i < out.readBack.count; ++i) {
        const quint16 read = out.readBack.words[size_t(i)];
        if (read != sent[size_t(i)])
            out.mismatches << Mismatch{i, table[i].Register, table[i].Name, sent[size_t(i)], read};
    }
    return out;
}
