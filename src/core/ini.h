#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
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

namespace ini_detail {
struct Expansions;
}

// The INI dialect of config.ini. Sections keep the order in which they were read or added;
// section names are exact, key names case-insensitive and kept lower-case. Reading values keeps
// what it worked out about their references, so one IniFile is not read from two threads at once.
class IniFile {
public:
    // Parses text in the local 8-bit encoding; bytes that are not text in that encoding, a
    // repeated section or key, a key before the first section or any other line that is neither
    // section, key, comment nor continuation make the text unreadable. Throws IniError.
    static IniFile parse(const QByteArray& text);
    // As parse; error texts name `source` (the file's path) with the line.
    static IniFile parse(const QByteArray& text, const QString& source);
    // Reads a file; a missing file reads as a file without sections, an existing one that cannot
    // be read is an error (so that a writer never replaces it by a file of its own keys only).
    // The file is opened as a RegularFile (regularfile.h), without waiting: what is no plain file
    // (a pipe, a folder) and a link refused by the owner rule cannot be read either. Throws
    // IniError ("Die Datei '<path>' kann nicht gelesen werden: <reason>").
    static IniFile load(const QString& path);

    // The whole file as written: "[SECTION]", "key = value" lines, an empty line after every
    // section, CRLF line ends, local 8-bit encoding. A line break inside a value is written as a
    // continuation line. Throws IniError for a value that the local encoding cannot hold.
    QByteArray serialize() const;
    // Replaces the whole file at once: whoever reads it, even after this process was killed
    // in the middle, finds the old content or the new one. Nothing is written when serialize
    // fails. Throws IniError.
    void save(const QString& path) const;

    QStringList sections() const;
    bool hasSection(const QString& section) const;
    bool hasOption(const QString& section, const QString& key) const;

    // The value with the percent rules applied ("%%" and "%(key)s"). Throws IniError, also for
    // a value whose references would expand it beyond 65536 characters. Costs time in step with
    // the size of the section, however its values reference each other.
    QString get(const QString& section, const QString& key) const;
    // As get, with the empty text for a missing section or key.
    QString value(const QString& section, const QString& key) const;
    bool getBool(const QString& section, const QString& key) const;
    int getInt(const QString& section, const QString& key) const;

    // Throws IniError for a missing section, a value with a lone "%" or a key that would not
    // read back as itself (empty, holding "=", ":" or a line break, ...).
    void set(const QString& section, const QString& key, const QString& value);
    // Throws IniError when the section exists already or its name is empty or holds a line break.
    void addSection(const QString& section);

private:
    // What the reads of a section's values have worked out; a copy starts without.
    using Expansions = ini_detail::Expansions;
    class ExpansionCache {
    public:
        ExpansionCache();
        ExpansionCache(const ExpansionCache&);
        ExpansionCache(ExpansionCache&&) noexcept;
        ExpansionCache& operator=(const ExpansionCache&);
        ExpansionCache& operator=(ExpansionCache&&) noexcept;
        ~ExpansionCache();
        Expansions& get(std::size_t keys) const;
        void clear();

    private:
        mutable std::unique_ptr<Expansions> expansions_;
    };

    struct Section {
        QString name;
        std::vector<std::pair<QString, QString>> items;  // raw values, keys lower-case
        QHash<QString, int> positions;                   // key -> its place in items
        ExpansionCache expansions;

        const QString* raw(const QString& lowerKey) const;
        // Replaces the value of a key in its place or adds the key at the end.
        void put(const QString& lowerKey, const QString& value);
    };
    const Section* findSection(const QString& name) const;
    Section* findSection(const QString& name);

    std::vector<Section> sections_;
};

}  // namespace core
