#pragma once

#include "tuning/CaptureHistory.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class Prompter;
class TuningSession;

// The step captures kept across sessions: the last Bound captures of this
// and earlier sessions, each with its samples, settings, note and the drive
// (model and firmware) it was taken on, in one JSON file in the user's data
// folder. The file is written whole or not at all after every new capture
// and every changed note.
//
// load() reads it (the program calls it once the main window has been
// painted: start-up never waits for the file) and puts the newest of its
// captures, as many as the session keeps, into the session's history ahead
// of any taken meanwhile. A file that cannot be read is set aside (renamed,
// for inspection) with a message, and a new one begins.
class CaptureStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int Bound = 200;
    static constexpr const char *FileName = "step-captures.json";

    // Keeps the captures of `session` in the file at `path`; says what went
    // wrong through `prompter`.
    CaptureStore(TuningSession &session, Prompter &prompter, QString path, QObject *parent = nullptr);

    // The file in the user's data folder (QStandardPaths::AppLocalDataLocation).
    static QString defaultPath();
    const QString &path() const { return path_; }

    void load();
    bool loaded() const { return loaded_; }
    // The captures kept, oldest first (at most Bound).
    QList<CaptureData> kept() const;

    static QByteArray encode(const QList<CaptureData> &captures);
    // Nothing, with the reason in `why`, for bytes that are not such a file.
    static std::optional<QList<CaptureData>> decode(const QByteArray &bytes, QString *why = nullptr);

private:
    void added(int id);
    void noted(int id);
    void save();

    struct Entry {
        qint64 serial = 0;
        CaptureData data;
    };
    TuningSession &session_;
    Prompter &prompter_;
    QString path_;
    QList<Entry> entries_;
    QHash<int, qint64> serialOf_; // the history's id -> the entry's serial
    qint64 nextSerial_ = 1;
    bool loaded_ = false;
    bool writable_ = true;
    bool toldNotSaved_ = false;
};
