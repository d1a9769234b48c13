#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace core {

// Every failure of config.ini: unreadable text, a repeated section or key, a bad percent sign,
// a missing section or key, a value that is not a boolean or an integer, a failed write.
// The message names the section and key involved.
class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The INI dialect of config.ini. Sections keep the order in which they were read or added;
// section names are exact, key names case-insensitive and kept lower-case.
class IniFile {
public:
    // Parses text in the local 8-bit encoding. Throws IniError.
    static IniFile parse(const QByteArray& text);
    // Reads a file; a missing file reads as a file without sections. Throws IniError.
    static IniFile load(const QString& path);

    // The whole file as written: "[SECTION]", "key = value" lines, an empty line after every
    // section, CRLF line ends, local 8-bit encoding.
    QByteArray serialize() const;
    // Truncates and writes the whole file. Throws IniError.
    void save(const QString& path) const;

    QStringList sections() const;
    bool hasSection(const QString& section) const;
    bool hasOption(const QString& section, const QString& key) const;

    // The value with the percent rules applied ("%%" and "%(key)s"). Throws IniError.
    QString get(const QString& section, const QString& key) const;
    // As get, with the empty text for a missing section or key.
    QString value(const QString& section, const QString& key) const;
    bool getBool(const QString& section, const QString& key) const;
    int getInt(const QString& section, const QString& key) const;

    // Throws IniError for a missing section or a value with a lone "%".
    void set(const QString& section, const QString& key, const QString& value);
    // Throws IniError when the section exists already.
    void addSection(const QString& section);

private:
    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> items;  // raw values, keys lower-case
    };
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);

    std::vector<Section> sections_;
};

}  // namespace core
