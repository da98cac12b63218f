/*
 * Mirrors the session's captures and their notes into a JSON file and brings the file's captures
 * back at a later start. The signals connected in the constructor collect captures in entries_ at
 * once, but nothing is written until load() has read the file, since a save replaces the whole
 * content. Decoding is all or nothing: one malformed capture has the whole file set aside. Entries
 * are tied to the session's ids by serials that live only in memory, so a note finds its entry
 * after trimming or loading has shifted positions.
 */
#include "tuning/CaptureStore.h"

#include "shell/Prompter.h"
#include "tuning/CaptureCsv.h"
#include "tuning/TuningSession.h"
#include "tuning/TuningTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>

namespace
{
// decode() refuses a file in which either of these differs, and load() then sets it aside, so
// raising the version alone would end every existing history.
const QString kFormat = QStringLiteral("calibrix-step-captures");
constexpr int kVersion = 1;

QJsonObject toJson(const CaptureData &c)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), c.time.toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("kp"), c.kp);
    o.insert(QStringLiteral("ki"), c.ki);
    o.insert(QStringLiteral("iTest"), c.iTest);
    // Optional values leave no key when unset, which fromJson() reads back as unset. The keys
    // above and the samples are written always because it requires them.
    if (c.periodMs)
        o.insert(QStringLiteral("periodMs"), *c.periodMs);
    if (c.preTrigger)
        o.insert(QStringLiteral("preTrigger"), *c.preTrigger);
    if (!c.note.isEmpty())
        o.insert(QStringLiteral("note"), c.note);
    if (!c.driveModel.isEmpty())
        o.insert(QStringLiteral("model"), c.driveModel);
    if (!c.firmware.isEmpty())
        o.insert(QStringLiteral("firmware"), c.firmware);
    QJsonArray samples;
    for (const double v : c.samples)
        samples.append(v);
    o.insert(QStringLiteral("samples"), samples);
    return o;
}

std::optional<CaptureData> fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto number = [&o](const char *key) { return o.value(QLatin1String(key)); };
    // A missing key gives an undefined value, which is neither a number nor an array, so absent
    // and mistyped fields are refused alike.
    if (!number("kp").isDouble() || !number("ki").isDouble() || !number("iTest").isDouble() ||
        !o.value(QStringLiteral("samples")).isArray())
        return std::nullopt;
    CaptureData c;
    c.time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (!c.time.isValid())
        return std::nullopt;
    c.kp = number("kp").toDouble();
    c.ki = number("ki").toDouble();
    c.iTest = number("iTest").toDouble();
    // A period of 0 or below counts as unknown instead of spoiling the capture.
    if (number("periodMs").isDouble() && number("periodMs").toDouble() > 0)
        c.periodMs = number("periodMs").toDouble();
    if (number("preTrigger").isDouble())
        c.preTrigger = number("preTrigger").toInt();
    c.note = o.value(QStringLiteral("note")).toString();
    c.driveModel = o.value(QStringLiteral("model")).toString();
    c.firmware = o.value(QStringLiteral("firmware")).toString();
    for (const QJsonValue &v : o.value(QStringLiteral("samples")).toArray()) {
        if (!v.isDouble())
            return std::nullopt;
        c.samples << v.toDouble();
    }
    return c;
}
} // namespace

CaptureStore::CaptureStore(TuningSession &session, Prompter &prompter, QString path, QObject *parent)
    : QObject(parent), session_(session), prompter_(prompter), path_(std::move(path))
{
    // Connected from construction on, so captures taken while the file is still unread are
    // collected too. The session and the prompter are held by reference and must outlive the
    // store.
    connect(&session_, &TuningSession::captureAdded, this, &CaptureStore::added);
    connect(&session_, &TuningSession::noteChanged, this, &CaptureStore::noted);
}

// The folder depends on the application and organisation names, so these must be set before the
// call.
QString CaptureStore::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QLatin1String(FileName));
}

QList<CaptureData> CaptureStore::kept() const
{
    QList<CaptureData> out;
    for (const Entry &e : entries_)
        out << e.data;
    return out;
}

QByteArray CaptureStore::encode(const QList<CaptureData> &captures)
{
    QJsonArray list;
    for (const CaptureData &c : captures)
        list.append(toJson(c));
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("captures"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<QList<CaptureData>> CaptureStore::decode(const QByteArray &bytes, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull())
        return fail(tr("It is not JSON (%1 at byte %2).").arg(error.errorString()).arg(error.offset));
    // A root that is an array gives an empty object here and fails the format test. A missing
    // version reads as 0 and is refused, while a missing captures list passes as an empty history.
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != kFormat)
        return fail(tr("It is not a capture history."));
    if (root.value(QStringLiteral("version")).toInt() != kVersion)
        return fail(tr("It is of version %1; this program reads version %2.")
                        .arg(root.value(QStringLiteral("version")).toInt())
                        .arg(kVersion));
    QList<CaptureData> out;
    const QJsonArray list = root.value(QStringLiteral("captures")).toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        std::optional<CaptureData> c = fromJson(list.at(i));
        if (!c)
            return fail(tr("Capture %1 of %2 is incomplete.").arg(i + 1).arg(list.size()));
        out << *c;
    }
    return out;
}

void CaptureStore::load()
{
    if (loaded_)
        return;
    // Set before the work, so a repeated call does nothing, whether or not the reading succeeds.
    loaded_ = true;
    QList<Entry> earlier;
    QFile file(path_);
    if (file.exists()) {
        QString why;
        std::optional<QList<CaptureData>> read;
        if (file.open(QIODevice::ReadOnly))
            read = decode(file.readAll(), &why);
        else
            why = file.errorString();
        // Windows does not rename a file that is still open, so it is closed before the rename
        // below.
        file.close();
        if (read) {
            // Serials serve identity, not order: captures taken before load() hold lower ones than
            // the older captures read here.
            for (const CaptureData &c : *read)
                earlier << Entry{nextSerial_++, c};
        } else {
            // Kept as it is for whoever wants to see what went wrong; the
            // history begins again beside it.
            QString aside = path_ + QStringLiteral(".damaged");
            // QFile::rename() does not overwrite, so a free name is sought: .damaged, then
            // .damaged-2, .damaged-3 and so on.
            for (int n = 2; QFileInfo::exists(aside); ++n)
                aside = path_ + QStringLiteral(".damaged-%1").arg(n);
            // When the rename fails, writable_ stays false for the session and save() leaves the
            // file untouched.
            writable_ = QFile::rename(path_, aside);
            prompter_.show(writable_ ? TuningTexts::HistoryDamaged.arg(QDir::toNativeSeparators(path_), why,
                                                                       QDir::toNativeSeparators(aside))
                                     : TuningTexts::HistoryDamagedKept.arg(QDir::toNativeSeparators(path_), why),
                           TuningTexts::HistoryTitle, MsgButtons::Ok, MsgIcon::Exclamation);
        }
    }
    // The earlier captures come before any taken meanwhile.
    const int taken = int(entries_.size());
    entries_ = earlier + entries_;
    // Trims from the front, so the oldest go first: 195 earlier and 10 taken make 205, 5 are
    // dropped and earlierKept becomes 190.
    if (entries_.size() > Bound)
        entries_.erase(entries_.begin(), entries_.end() - Bound);
    // Into the session as many of the newest earlier ones as it keeps with
    // the ones of this session, and only when the history holds no more.
    const int room = std::max(0, session_.capacity() - int(session_.history().captures().size()));
    const int earlierKept = int(entries_.size()) - taken;
    if (session_.history().captures().isEmpty()) {
        // With 190 earlier captures and room for 8, indexes 182 to 189 go in, oldest first.
        // Recording their ids lets noted() reach entries from earlier sessions.
        for (int i = std::max(0, earlierKept - room); i < earlierKept; ++i)
            serialOf_.insert(session_.addEarlier(entries_.at(i).data), entries_.at(i).serial);
    }
    if (taken > 0)
        save();
}

void CaptureStore::added(int id)
{
    const Capture *c = session_.history().find(id);
    if (!c)
        return;
    // The cast keeps only the data part: id, colour and metrics belong to the session's history
    // and are not stored.
    const Entry entry{nextSerial_++, static_cast<const CaptureData &>(*c)};
    entries_ << entry;
    serialOf_.insert(id, entry.serial);
    if (entries_.size() > Bound)
        entries_.erase(entries_.begin(), entries_.end() - Bound);
    // Before load() a save would overwrite earlier captures not read yet, so the entry waits for
    // load() to write it.
    if (loaded_)
        save();
}

void CaptureStore::noted(int id)
{
    const Capture *c = session_.history().find(id);
    const auto serial = serialOf_.constFind(id);
    if (!c || serial == serialOf_.cend())
        return;
    // Trimming leaves serialOf_ alone, so a serial may have no entry left; the note then changes
    // nothing here.
    for (Entry &e : entries_)
        if (e.serial == *serial)
            e.data.note = c->note;
    if (loaded_)
        save();
}

void CaptureStore::save()
{
    if (!writable_)
        return;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QString error;
    // The write comes first in the condition, so each later change tries again after a failure;
    // toldNotSaved_ silences only the message.
    if (CaptureCsv::save(path_, encode(kept()), &error) || toldNotSaved_)
        return;
    // Once a session: every capture after would say the same.
    toldNotSaved_ = true;
    prompter_.show(TuningTexts::HistoryNotSaved.arg(error), TuningTexts::HistoryTitle, MsgButtons::Ok,
                   MsgIcon::Exclamation);
}
