#include "params/ParameterSession.h"

#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/Texts.h"
#include "params/Texts.h"
#include "params/WritePlan.h"

#include <QStringList>

namespace
{
QString didNotAnswer(quint16 reg)
{
    return QStringLiteral("register %1 did not answer after %2 attempts").arg(reg).arg(ParameterTransfer::Attempts);
}
} // namespace

QString ParameterSession::Outcome::failure(const ParamTable &table) const
{
    switch (step) {
    case Step::Read:
    case Step::Verify:
        if (read.failedRow < 0 || read.failedRow >= ParamTable::Size)
            return QStringLiteral("the link refused the request");
        return didNotAnswer(table[read.failedRow].Register);
    case Step::Write: {
        QStringList regs;
        if (written.status == ParameterTransfer::Status::Unfit) {
            for (const ParameterTransfer::Unfit &u : written.unfit)
                regs << QStringLiteral("register %1 cannot hold %2").arg(u.reg).arg(Numbers::shortest(double(u.value)));
            return regs.join(QStringLiteral(", "));
        }
        for (const quint16 r : written.failedRegisters(table))
            regs << QString::number(r);
        // A write whose echo never came back whole may still have been
        // carried out: the drive holds the old value or the new one.
        return QStringLiteral("register %1 did not confirm the write after %2 attempts (it holds the old value or "
                              "the new one)")
            .arg(regs.join(QStringLiteral(", ")))
            .arg(RegisterAccess::Attempts);
    }
    case Step::Store: return didNotAnswer(Reg::Store);
    }
    return QString();
}

ParameterSession::ParameterSession(ModbusLink &link, RegisterAccess &access, QObject *owner, ParamTable table)
    : link_(link), access_(access), owner_(owner), ownerAlive_(owner), table_(std::move(table))
{
}

// With `bound` false the transfer gets no owner and so does not end when the session's owner is
// destroyed.
ParameterTransfer ParameterSession::transfer(bool bound)
{
    return ParameterTransfer(link_, access_, bound ? owner_ : nullptr);
}

bool ParameterSession::ownerGone() const
{
    // owner_ keeps its address after the object dies, while the QPointer turns null. Both are
    // needed to tell a destroyed owner from a session that never had one; owner_ is tested here,
    // not dereferenced.
    return owner_ && ownerAlive_.isNull();
}

bool ParameterSession::stopAsked() const
{
    return stopCheck_ && stopCheck_();
}

void ParameterSession::heard(Step step) const
{
    if (stepHeard_)
        stepHeard_(step);
}

bool ParameterSession::pending(int row) const
{
    // While the drive's values are unknown every row is pending, so a failed write or one not read
    // back marks all sixteen.
    return !driveValues_ || !sameOnDrive(table_[row], (*driveValues_)[size_t(row)], table_[row].Value);
}

void ParameterSession::setDriveValues(const std::optional<Values> &values)
{
    // Assigned before the callback, so a listener that asks driveValues() gets the new state.
    driveValues_ = values;
    if (driveValuesChanged_)
        driveValuesChanged_();
}

void ParameterSession::takeSnapshot(const QString &label)
{
    // Numbers start at 1, while restore() counts from 0: the snapshot labelled 1 is index 0.
    // Nothing is added while the drive's values are unknown.
    if (driveValues_)
        snapshots_ << Snapshot{label.arg(snapshots_.size() + 1), *driveValues_};
}

// Each sequence returns at once when its owner went during a wait: the
// session may have gone with it, so nothing of it is touched from there on.
static ParameterSession::Outcome stoppedByOwner(ParameterSession::Outcome out)
{
    out.end = ParameterSession::Outcome::End::Stopped;
    out.ownerGone = true;
    return out;
}

ParameterSession::Outcome ParameterSession::read()
{
    Outcome out;
    out.step = Step::Read;
    if (ownerGone())
        return stoppedByOwner(out);
    out.read = transfer().readRam(table_);
    if (out.read.status == ParameterTransfer::Status::OwnerGone)
        return stoppedByOwner(out);
    // The registers read before a failure keep their new values.
    out.read.applyTo(table_);
    // After a failure driveValues_ keeps the last whole read. If row 5 fails, rows 0 to 4 of the
    // table are new, but the drive's values are not replaced by a mixture.
    if (!out.read.ok()) {
        out.end = Outcome::End::Failed;
        return out;
    }
    setDriveValues(ParameterTransfer::valuesOf(table_));
    return out;
}

ParameterSession::Outcome ParameterSession::write(const Values &values, bool verify, bool store)
{
    Outcome out;
    out.step = Step::Write;
    if (ownerGone())
        return stoppedByOwner(out);
    const Values target = values; // the caller's may go with the owner
    heard(Step::Write);
    out.written = transfer().writeRam(table_, target);
    if (out.written.status == ParameterTransfer::Status::OwnerGone)
        return stoppedByOwner(out);
    // Lowered before the result is examined, so no early return below leaves an older Verified
    // standing.
    ramState_ = RamState::Unverified;
    // Done only means that all sixteen writes were tried; registers that did not take theirs show
    // up in anyFailed().
    if (out.written.status != ParameterTransfer::Status::Done || out.written.anyFailed()) {
        setDriveValues(std::nullopt); // what the drive holds now is not known
        out.end = Outcome::End::Failed;
        return out;
    }
    // The stop is asked for once, also when no read-back is wanted, and it wins over both the
    // read-back and the store.
    if (const bool stop = stopAsked(); stop || !verify) {
        setDriveValues(std::nullopt); // written, not read back
        if (stop) {
            out.end = Outcome::End::Stopped;
            return out;
        }
        // Without a read-back the store rests on the write replies alone, and ramState_ stays
        // Unverified.
        return store ? storeStep(out) : out;
    }

    // A drive can answer a write and keep its old value (a register it
    // guards, a value it clips): only reading back shows what it holds.
    out.step = Step::Verify;
    heard(Step::Verify);
    // Compared with the words sent, not with `target`: a plain 2.5 goes out as 2, and reading 2
    // back must count as a match.
    const ParameterTransfer::VerifyResult check = transfer().verify(table_, out.written.sent);
    out.read = check.readBack;
    if (check.status == ParameterTransfer::Status::OwnerGone)
        return stoppedByOwner(out);
    if (check.status != ParameterTransfer::Status::Done) {
        setDriveValues(std::nullopt);
        out.end = Outcome::End::Failed;
        return out;
    }
    // The read-back is applied to a copy, which supplies the scales for the conversion. table_
    // keeps the values meant for the drive, so differing rows still show as pending.
    ParamTable held = table_;
    check.readBack.applyTo(held);
    setDriveValues(ParameterTransfer::valuesOf(held));
    out.mismatches = check.mismatches;
    // Set only after a complete read-back. An empty optional means not known, which restore()
    // relies on.
    out.readBackAsWritten = check.ok();
    if (!check.ok()) {
        out.end = Outcome::End::Mismatch; // never stored
        return out;
    }
    // Describes RAM only, so a stop or a failed store after this point leaves it Verified.
    ramState_ = RamState::Verified;
    if (stopAsked()) {
        out.end = Outcome::End::Stopped;
        return out;
    }
    return store ? storeStep(out) : out;
}

// Takes the Outcome by value so that the write and read-back results gathered so far are returned
// together with the store's.
ParameterSession::Outcome ParameterSession::storeStep(Outcome out)
{
    out.step = Step::Store;
    heard(Step::Store);
    // Asked again after heard(), so a stop raised while the step is being announced still prevents
    // the store.
    if (stopAsked()) {
        out.end = Outcome::End::Stopped;
        return out;
    }
    // From here on only `out` is used. When the store outlives the owner, the session may be gone
    // on return even though the status is not OwnerGone.
    const ParameterTransfer::Status status = transfer(!storeOutlivesOwner_).storeToEeprom();
    if (status == ParameterTransfer::Status::OwnerGone)
        return stoppedByOwner(out);
    out.stored = status == ParameterTransfer::Status::Done;
    out.end = out.stored ? Outcome::End::Done : Outcome::End::Failed;
    return out;
}

ParameterSession::Outcome ParameterSession::store()
{
    if (ownerGone()) {
        Outcome out;
        out.step = Step::Store;
        return stoppedByOwner(out);
    }
    return storeStep(Outcome());
}

ParameterSession::Outcome ParameterSession::reset()
{
    // The defaults go to the drive only; the table's own values are left as they were.
    return write(ParameterTransfer::defaultsOf(table_), true, true);
}

ParameterSession::Outcome ParameterSession::restore(int index)
{
    // Copied, because the snapshot list may disappear with the session during the write. `index`
    // must be valid: at() does not accept one out of range.
    const Values values = snapshots_.at(index).values;
    const Outcome out = write(values, true, false);
    // Has to come before table_ is touched. The test that follows asks whether the optional is
    // set, not whether it is true, so a complete read-back that differs also updates the table.
    if (out.gone())
        return out;
    // Read back in full: the table shows what was restored, as after a file load.
    if (out.readBackAsWritten)
        for (int i = 0; i < ParamTable::Size; ++i)
            table_[i].Value = values[size_t(i)];
    return out;
}

QString ParameterSession::mismatchText(const Outcome &outcome, MismatchForm form) const
{
    QStringList lines;
    for (const Mismatch &m : outcome.mismatches) {
        switch (form) {
        case MismatchForm::Message: {
            const ParamEntry &e = table_[m.row];
            const QString unit = e.range().unitText();
            // Turns raw words into display units through the row's scale: a peak current word of
            // 1004 is shown as 0.98. The other two forms print the words themselves.
            const auto shown = [&](quint16 word) {
                const QString n = Numbers::shortest(double(e.fromRegister(word)));
                return unit.isEmpty() ? n : n + QLatin1Char(' ') + unit;
            };
            // The three texts are filled in by one arg() call, so a "%1" inside a parameter name
            // is not replaced in turn.
            lines << Texts::VerifyMismatchLine.arg(m.name, shown(m.sent), shown(m.read));
            break;
        }
        case MismatchForm::Lines:
            lines << QStringLiteral("  register %1 (%2): sent %3, read %4")
                         .arg(m.reg)
                         .arg(m.name)
                         .arg(m.sent)
                         .arg(m.read);
            break;
        case MismatchForm::OneLine:
            lines << QStringLiteral("register %1 (%2) sent %3, read %4").arg(m.reg).arg(m.name).arg(m.sent).arg(m.read);
            break;
        }
    }
    // With no mismatches OneLine gives an empty string, while the other forms still return their
    // heading.
    switch (form) {
    case MismatchForm::Message:
        lines.prepend(Texts::VerifyMismatchHead);
        return lines.join(QLatin1Char('\n')) + Texts::VerifyMismatchTail;
    case MismatchForm::Lines:
        lines.prepend(
            QStringLiteral("Read back: %1 of %2 differ:").arg(outcome.mismatches.size()).arg(ParamTable::Size));
        return lines.join(QLatin1Char('\n'));
    case MismatchForm::OneLine: break;
    }
    return lines.join(QStringLiteral("; "));
}
