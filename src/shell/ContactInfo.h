#pragma once

#include <QHash>
#include <QString>

// The maker's contact lines shown by the information windows. The built-in
// lines come from the program's resources (contact.ini); a file called
// contact.ini in the program's folder (or the installed data folder) replaces
// any of them, so a distributor can put its own details in without a rebuild.
//
// The file is plain UTF-8 text: "Key=text" lines, '#' or ';' starting a
// comment, [sections] ignored. Keys: Web, Telephone, Fax, Address, PostalCode.
class ContactInfo
{
public:
    // The built-in lines, then the override file when there is one.
    static ContactInfo load();
    // Lines from `text` laid over the current ones.
    void apply(const QString &text);

    QString web() const { return value(QStringLiteral("Web")); }
    QString telephone() const { return value(QStringLiteral("Telephone")); }
    QString fax() const { return value(QStringLiteral("Fax")); }
    QString address() const { return value(QStringLiteral("Address")); }
    QString postalCode() const { return value(QStringLiteral("PostalCode")); }

    QString value(const QString &key) const { return values_.value(key.toLower()); }

private:
    QHash<QString, QString> values_;
};
