#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The open and save dialogs of the windows that read and write files
// (parameter files, step captures), as a seam that tests answer. An empty
// result means the user cancelled. Filters are given as the dialog lists
// them: "label (patterns)", or a bare pattern that is its own label.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;
    virtual QString openFileName(QWidget *parent, const QStringList &filters) = 0;
    // The name is used as typed: no extension is added.
    virtual QString saveFileName(QWidget *parent, const QStringList &filters) = 0;

    // The program's own exports (CSV, PNG): `path` with ".suffix" added when
    // its file name has no suffix ("run 3" -> "run 3.csv", "run 3." ->
    // "run 3.csv"); a name that has one keeps it. Parameter files keep the
    // name as typed and do not use this.
    static QString withSuffix(const QString &path, const QString &suffix);
};

// The system's dialogs.
class QtFileDialogs final : public FileDialogs
{
public:
    QString openFileName(QWidget *parent, const QStringList &filters) override;
    QString saveFileName(QWidget *parent, const QStringList &filters) override;
};
