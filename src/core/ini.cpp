#include "core/ini.h"

#include "core/logtext.h"
#include "core/regularfile.h"
#include "core/replacementfile.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace core {
namespace {

// A chain of "%(key)s" references deeper than this is taken for a loop.
constexpr int kMaxInterpolationDepth = 10;
// Far beyond any real setting: a value whose references would expand it further is refused
// like a broken reference, so that names from the sign-in answer cannot inflate config.ini's
// values to gigabytes.
constexpr qsizetype kMaxValueLength = 64 * 1024;

[[noreturn]] void fail(const QString& message) {
    throw IniError(message.toStdString());
}

// The blanks that the file's readers drop: Unicode white space plus the ASCII separators
// 0x1C-0x1F, as in the dialect's origin.
bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return c.isSpace() || (u >= 0x1c && u <= 0x1f);
}

QString rstrip(QStringView s) {
    qsizetype end = s.size();
    while (end > 0 && isBlank(s[end - 1])) {
        --end;
    }
    return s.first(end).toString();
}

QString strip(QStringView s) {
    qsizetype begin = 0;
    while (begin < s.size() && isBlank(s[begin])) {
        ++begin;
    }
    return rstrip(s.sliced(begin));
}

bool isLineBreak(QChar c) {
    return c == u'\r' || c == u'\n';
}

using logtext::repr;

QString where(const QString& section, const QString& key) {
    return QStringLiteral("option %1 in section %2").arg(repr(key), repr(section));
}

// Lines split at "\r\n", "\r" or "\n"; a final line end opens no further line.
QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(text.sliced(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.append(text.sliced(start));
    }
    return lines;
}

// "[name]": the name runs from the first "[" to the last "]", whatever follows that.
bool sectionHeader(const QString& line, QString* name) {
    if (!line.startsWith(u'[')) {
        return false;
    }
    const qsizetype close = line.lastIndexOf(u']');
    if (close < 2) {
        return false;
    }
    *name = line.sliced(1, close - 1);
    return true;
}

// Whether a key written as "key = value" reads back as the same key.
bool keyReadsBack(const QString& key) {
    if (key.isEmpty() || isBlank(key.front()) || isBlank(key.back())) {
        return false;
    }
    if (key.startsWith(u'[') || key.startsWith(u'#') || key.startsWith(u';')) {
        return false;
    }
    return std::none_of(key.begin(), key.end(),
                        [](QChar c) { return c == u'=' || c == u':' || isLineBreak(c); });
}

// The value with every "%%" and "%(name)s" taken out must hold no "%".
bool percentSignsValid(const QString& value) {
    static const QRegularExpression reference(QStringLiteral("%\\(([^)]+)\\)s"));
    QString rest = value;
    rest.replace(QLatin1String("%%"), QString());
    rest.remove(reference);
    return !rest.contains(u'%');
}

}  // namespace

IniFile IniFile::parse(const QByteArray& text) {
    return parse(text, QStringLiteral("<string>"));
}

IniFile IniFile::parse(const QByteArray& text, const QString& source) {
    // A BOM stays content, as in the other readers of the system's files.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(text);
    if (decoder.hasError()) {
        fail(QStringLiteral("%1 is not text in the local encoding").arg(repr(source)));
    }
    const auto at = [&source](int line) {
        return QStringLiteral("%1 [line %2]").arg(repr(source), QString::number(line));
    };

    // Values are gathered line by line and joined at the end, so that empty lines inside a
    // value stay and empty lines after it go.
    struct Pending {
        QString name;
        std::vector<std::pair<QString, QStringList>> items;
        QSet<QString> keys;
    };
    std::vector<Pending> pending;
    QSet<QString> sectionNames;
    Pending* section = nullptr;
    QStringList* value = nullptr;
    qsizetype indentLevel = 0;
    int lineNo = 0;
    for (const QString& line : splitLines(decoded)) {
        ++lineNo;
        const QString content = strip(line);
        if (content.startsWith(u'#') || content.startsWith(u';')) {
            continue;
        }
        if (content.isEmpty()) {
            if (value) {
                value->append(QString());
            }
            continue;
        }
        const qsizetype indent = std::find_if_not(line.begin(), line.end(), isBlank) - line.begin();
        if (value && indent > indentLevel) {
            value->append(content);
            continue;
        }
        indentLevel = indent;
        QString name;
        if (sectionHeader(content, &name)) {
            if (sectionNames.contains(name)) {
                fail(QStringLiteral("While reading from %1: section %2 already exists")
                         .arg(at(lineNo), repr(name)));
            }
            sectionNames.insert(name);
            pending.push_back({name, {}, {}});
            section = &pending.back();
            value = nullptr;
            continue;
        }
        if (!section) {
            fail(QStringLiteral("File contains no section headers: %1: %2")
                     .arg(at(lineNo), repr(line)));
        }
        const auto delimiter = std::find_if(content.begin(), content.end(),
                                            [](QChar c) { return c == u'=' || c == u':'; });
        const QString key = rstrip(QStringView(content.begin(), delimiter)).toLower();
        if (delimiter == content.end() || key.isEmpty()) {
            fail(QStringLiteral("Source contains parsing errors: %1: %2")
                     .arg(at(lineNo), repr(line)));
        }
        if (section->keys.contains(key)) {
            fail(QStringLiteral("While reading from %1: option %2 in section %3 already exists")
                     .arg(at(lineNo), repr(key), repr(section->name)));
        }
        section->keys.insert(key);
        section->items.emplace_back(key,
                                    QStringList{strip(QStringView(delimiter + 1, content.end()))});
        value = &section->items.back().second;
    }

    IniFile ini;
    ini.sections_.reserve(pending.size());
    for (const Pending& p : pending) {
        Section s{p.name, {}, {}, {}};
        s.items.reserve(p.items.size());
        for (const auto& [key, lines] : p.items) {
            s.put(key, rstrip(lines.join(u'\n')));
        }
        ini.sections_.push_back(std::move(s));
    }
    return ini;
}

IniFile IniFile::load(const QString& path) {
    // Never waits: a pipe at the name, where a plain open would wait for a writer for good, is
    // refused like a folder, and so is another user's link to a file that is not his.
    RegularFile file(path);
    const auto unreadable = [&path](const QString& reason) {
        fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(repr(path), reason));
    };
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.failure() == RegularFile::Failure::Missing) {
            return {};
        }
        unreadable(file.errorString());
    }
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        unreadable(file.errorString());
    }
    return parse(text, path);
}

QByteArray IniFile::serialize() const {
    QString text;
    for (const Section& s : sections_) {
        text += u'[' + s.name + QLatin1String("]\r\n");
        for (const auto& [key, value] : s.items) {
            // Every line break of the value, whatever its kind, becomes an indented continuation
            // line, so that a value can never start a line of its own.
            QString written = value;
            written.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            written.replace(u'\r', u'\n');
            written.replace(QLatin1String("\n"), QLatin1String("\r\n\t"));
            text += key + QLatin1String(" = ") + written + QLatin1String("\r\n");
        }
        text += QLatin1String("\r\n");
    }
    QStringEncoder encoder(QStringEncoder::System);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        fail(QStringLiteral("The configuration holds text that the local encoding cannot write"));
    }
    return bytes;
}

void IniFile::save(const QString& path) const {
    const QByteArray bytes = serialize();
    // A writer killed half-way must not leave an empty or torn file: with no API section the
    // next start cannot sign in, and an existing file is never repaired. The new content goes
    // to a file beside it, is synced, and then takes its name.
    try {
        core::replaceFile(path, bytes);
    } catch (const std::runtime_error& e) {
        // The reason comes as "<path>: <reason>".
        fail(QStringLiteral("Die Datei %1 kann nicht geschrieben werden%2")
                 .arg(repr(path), QString::fromUtf8(e.what()).mid(path.size())));
    }
}

QStringList IniFile::sections() const {
    QStringList names;
    names.reserve(sections_.size());
    for (const Section& s : sections_) {
        names.append(s.name);
    }
    return names;
}

bool IniFile::hasSection(const QString& section) const {
    return findSection(section) != nullptr;
}

bool IniFile::hasOption(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (!s) {
        return false;
    }
    return s->positions.contains(key.toLower());
}

const QString* IniFile::Section::raw(const QString& lowerKey) const {
    const int at = positions.value(lowerKey, -1);
    return at < 0 ? nullptr : &items[static_cast<std::size_t>(at)].second;
}

void IniFile::Section::put(const QString& lowerKey, const QString& value) {
    expansions.clear();
    const auto at = positions.constFind(lowerKey);
    if (at != positions.cend()) {
        items[static_cast<std::size_t>(*at)].second = value;
        return;
    }
    positions.insert(lowerKey, static_cast<int>(items.size()));
    items.emplace_back(lowerKey, value);
}

// References may reach the same key many times and at many depths, so the work is done per key,
// not per reference, and kept for the next read of the section: a first walk checks every
// reference and adds up the lengths, visiting a key again only at a depth deeper than any it
// passed at (so at most kMaxInterpolationDepth times); a failure is kept per key and depth. A
// second walk builds the text, and only for a value that stays within kMaxValueLength; a text
// that is no longer than the value written in the file is kept. Reading all of a section's values
// thus costs time in step with its size and with the texts returned, and each read fails with the
// error that a walk reference by reference would meet first.
struct ini_detail::Expansions {
    // A failure of the dialect, told in the words of the value that was read.
    struct Failure {
        enum class Kind { TooDeep, BadReference, MissingKey, BadPercent } kind;
        QString detail;  // the rest of the value from the bad percent sign, or the missing key
    };
    struct Node {
        int passedAtDepth = 0;  // 0: not passed at any depth yet
        qsizetype length = 0;   // capped at kMaxValueLength + 1
        bool references = false;
        bool built = false;
        QString text;
        signed char hasPercent = -1;  // -1: not looked at yet
        std::vector<std::pair<int, Failure>> failures;  // by depth
    };
    std::vector<Node> nodes;
};

IniFile::ExpansionCache::ExpansionCache() = default;
IniFile::ExpansionCache::ExpansionCache(const ExpansionCache&) {}
IniFile::ExpansionCache::ExpansionCache(ExpansionCache&&) noexcept = default;
IniFile::ExpansionCache& IniFile::ExpansionCache::operator=(const ExpansionCache& other) {
    if (this != &other) {
        clear();
    }
    return *this;
}
IniFile::ExpansionCache& IniFile::ExpansionCache::operator=(ExpansionCache&&) noexcept = default;
IniFile::ExpansionCache::~ExpansionCache() = default;

ini_detail::Expansions& IniFile::ExpansionCache::get(std::size_t keys) const {
    if (!expansions_) {
        expansions_ = std::make_unique<Expansions>();
        expansions_->nodes.resize(keys);
    }
    return *expansions_;
}

void IniFile::ExpansionCache::clear() {
    expansions_.reset();
}

namespace {

// The percent rules applied to one value of a section; see ini_detail::Expansions.
class Expansion {
public:
    using Items = std::vector<std::pair<QString, QString>>;
    using Failure = ini_detail::Expansions::Failure;
    using Node = ini_detail::Expansions::Node;

    Expansion(const Items& items, const QHash<QString, int>& positions,
              ini_detail::Expansions& expansions, const QString& section, const QString& key,
              const QString& raw)
        : items_(items),
          positions_(positions),
          nodes_(expansions.nodes),
          section_(section),
          key_(key),
          raw_(raw) {}

    QString run() {
        const int top = positions_.value(key_, -1);
        qsizetype length = 0;
        try {
            length = measure(top, 1);
        } catch (const Failure& failure) {
            fail(message(failure));
        }
        // Text written out in the file itself reads back however long it is.
        if (length > kMaxValueLength && node(top).references) {
            fail(QStringLiteral("Value substitution of %1 exceeds %2 characters")
                     .arg(where(section_, key_), QString::number(kMaxValueLength)));
        }
        return build(top);
    }

private:
    const QString& raw(int i) const { return items_[static_cast<std::size_t>(i)].second; }
    Node& node(int i) { return nodes_[static_cast<std::size_t>(i)]; }

    QString message(const Failure& failure) const {
        const QString at = where(section_, key_);
        switch (failure.kind) {
        case Failure::Kind::TooDeep:
            return QStringLiteral("Recursion limit exceeded in value substitution: %1 contains an "
                                  "interpolation key which cannot be substituted in %2 steps. "
                                  "Raw value: %3")
                .arg(at, QString::number(kMaxInterpolationDepth), repr(raw_));
        case Failure::Kind::BadReference:
            return QStringLiteral("Bad value of %1: bad interpolation variable reference %2")
                .arg(at, repr(failure.detail));
        case Failure::Kind::MissingKey:
            return QStringLiteral("Bad value substitution: %1 contains an interpolation key %2 "
                                  "which is not a valid option name. Raw value: %3")
                .arg(at, repr(failure.detail), repr(raw_));
        case Failure::Kind::BadPercent:
            break;
        }
        return QStringLiteral("Bad value of %1: '%' must be followed by '%' or '(', found: %2")
            .arg(at, repr(failure.detail));
    }

    // A referenced value without a percent sign is taken as it stands, at any depth.
    bool needsExpansion(int i) {
        Node& n = node(i);
        if (n.hasPercent < 0) {
            n.hasPercent = raw(i).contains(u'%') ? 1 : 0;
        }
        return n.hasPercent == 1;
    }

    // Calls text(piece) for literal text ("%%" as "%") and reference(i) for each "%(name)s", in
    // order. Throws Failure for a bad percent sign or a name that is not a key of the section.
    template <typename Text, typename Reference>
    void walk(QStringView rest, Text text, Reference reference) {
        while (!rest.isEmpty()) {
            const qsizetype p = rest.indexOf(u'%');
            if (p < 0) {
                text(rest);
                return;
            }
            text(rest.first(p));
            rest = rest.sliced(p);
            const QChar next = rest.size() > 1 ? rest[1] : QChar();
            if (next == u'%') {
                text(QStringView(u"%"));
                rest = rest.sliced(2);
            } else if (next == u'(') {
                const qsizetype close = rest.indexOf(u')', 2);
                if (close <= 2 || close + 1 >= rest.size() || rest[close + 1] != u's') {
                    throw Failure{Failure::Kind::BadReference, rest.toString()};
                }
                QString name = rest.sliced(2, close - 2).toString().toLower();
                rest = rest.sliced(close + 2);
                const int referenced = positions_.value(name, -1);
                if (referenced < 0) {
                    throw Failure{Failure::Kind::MissingKey, std::move(name)};
                }
                reference(referenced);
            } else {
                throw Failure{Failure::Kind::BadPercent, rest.toString()};
            }
        }
    }

    // The length of value i reached at `depth`, capped. Throws Failure.
    qsizetype measure(int i, int depth) {
        if (depth > kMaxInterpolationDepth) {
            throw Failure{Failure::Kind::TooDeep, {}};
        }
        // Whatever passed at some depth passes at every lower one, with the same text.
        if (node(i).passedAtDepth >= depth) {
            return node(i).length;
        }
        for (const auto& [failedAt, failure] : node(i).failures) {
            if (failedAt == depth) {
                throw failure;
            }
        }
        qsizetype length = 0;
        bool referenced = false;
        const auto add = [&length](qsizetype n) {
            length = std::min(length + n, kMaxValueLength + 1);
        };
        try {
            walk(
                raw(i), [&add](QStringView piece) { add(piece.size()); },
                [&](int j) {
                    referenced = true;
                    add(needsExpansion(j) ? measure(j, depth + 1) : raw(j).size());
                });
        } catch (const Failure& failure) {
            node(i).failures.emplace_back(depth, failure);
            throw;
        }
        Node& n = node(i);
        n.passedAtDepth = depth;
        n.length = length;
        n.references = referenced;
        return length;
    }

    // The text of a value that measure passed and found within the bound; so is everything it
    // references.
    QString build(int i) {
        if (node(i).built) {
            return node(i).text;
        }
        QString text;
        text.reserve(node(i).length);
        walk(
            raw(i), [&text](QStringView piece) { text += piece; },
            [&](int referenced) {
                text += needsExpansion(referenced) ? build(referenced) : raw(referenced);
            });
        // Kept only where that costs no more than the file itself, so that the kept texts stay
        // within the file's size; a longer text is built anew from kept shorter ones.
        if (text.size() <= raw(i).size()) {
            node(i).text = text;
            node(i).built = true;
        }
        return text;
    }

    const Items& items_;
    const QHash<QString, int>& positions_;
    std::vector<Node>& nodes_;
    const QString& section_;
    const QString& key_;
    const QString& raw_;
};

}  // namespace

QString IniFile::get(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (!s) {
        fail(QStringLiteral("No section: %1").arg(repr(section)));
    }
    const QString lower = key.toLower();
    const QString* raw = s->raw(lower);
    if (!raw) {
        fail(QStringLiteral("No option %1 in section: %2").arg(repr(lower), repr(section)));
    }
    if (!raw->contains(u'%')) {
        return *raw;
    }
    return Expansion(s->items, s->positions, s->expansions.get(s->items.size()), section, lower,
                     *raw)
        .run();
}

QString IniFile::value(const QString& section, const QString& key) const {
    return hasOption(section, key) ? get(section, key) : QString();
}

bool IniFile::getBool(const QString& section, const QString& key) const {
    const QString text = get(section, key);
    const QString lower = text.toLower();
    if (lower == u"1" || lower == u"yes" || lower == u"true" || lower == u"on") {
        return true;
    }
    if (lower == u"0" || lower == u"no" || lower == u"false" || lower == u"off") {
        return false;
    }
    fail(QStringLiteral("Not a boolean: %1 (%2)").arg(repr(text), where(section, key.toLower())));
}

int IniFile::getInt(const QString& section, const QString& key) const {
    const QString text = get(section, key);
    const QString digits = strip(text);
    qsizetype i = 0;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) {
        ++i;
    }
    const bool wellFormed =
        i < digits.size() && std::all_of(digits.begin() + i, digits.end(),
                                         [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    const int number = wellFormed ? digits.toInt(&ok, 10) : 0;
    if (!ok) {
        fail(QStringLiteral("Not an integer: %1 (%2)")
                 .arg(repr(text), where(section, key.toLower())));
    }
    return number;
}

void IniFile::set(const QString& section, const QString& key, const QString& value) {
    Section* s = findSection(section);
    if (!s) {
        fail(QStringLiteral("No section: %1").arg(repr(section)));
    }
    const QString lower = key.toLower();
    if (!keyReadsBack(lower)) {
        fail(QStringLiteral("Invalid option name %1 in section %2").arg(repr(key), repr(section)));
    }
    if (!percentSignsValid(value)) {
        fail(QStringLiteral("Invalid interpolation syntax in %1 (%2)")
                 .arg(repr(value), where(section, lower)));
    }
    s->put(lower, value);
}

void IniFile::addSection(const QString& section) {
    if (section.isEmpty() || std::any_of(section.begin(), section.end(), isLineBreak)) {
        fail(QStringLiteral("Invalid section name: %1").arg(repr(section)));
    }
    if (findSection(section)) {
        fail(QStringLiteral("Section %1 already exists").arg(repr(section)));
    }
    sections_.push_back({section, {}, {}, {}});
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    for (const Section& s : sections_) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(const QString& name) {
    return const_cast<Section*>(std::as_const(*this).findSection(name));
}

}  // namespace core
