#include "install.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/ini.h"
#include "core/platform.h"
#include "core/replacementfile.h"
#include "core/sharedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace updater {

namespace {

constexpr qint64 kCopyBuffer = 64 * 1024;
// Room the installation leaves free beyond the files it writes: folder entries, the log, and
// the dashboard's first start on the same disk.
constexpr qint64 kSpaceMargin = qint64(4) << 20;
// Written after every other file is in place: a failed installation never names the new
// version.
const QString kVersionFile = QStringLiteral("version.txt");

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// Information lines go to standard output; the error log takes errors only.
void info(const QString& line) {
    core::console(line);
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ArchiveFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

Archive openArchive(const QString& path) {
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw failure(QStringLiteral("%1 ist kein lesbares Zip-Archiv: %2").arg(path, text));
    }
    return Archive(archive);
}

bool isSymlink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    constexpr zip_uint32_t kTypeMask = 0170000;
    constexpr zip_uint32_t kSymlink = 0120000;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kSymlink;
}

// Unix permission bits of a member, 0 when the archive carries none.
unsigned permissionBits(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX) {
        return 0;
    }
    return (attributes >> 16) & 0777;
}

#ifdef Q_OS_WIN
// Windows file names cannot hold these, nor end in a dot.
QString windowsSafe(QString part) {
    for (QChar& c : part) {
        if (c.unicode() < 32 || QStringLiteral(":<>\"|?*").contains(c)) {
            c = QLatin1Char('_');
        }
    }
    while (part.endsWith(QLatin1Char('.'))) {
        part.chop(1);
    }
    return part;
}
#endif

struct Member {
    zip_uint64_t index = 0;
    QString relative;  // cleaned, '/'-separated, may be empty for the top folder itself
    bool folder = false;
    zip_uint64_t declared = 0;  // the unpacked size the central directory gives
};

// The cleaned relative path of one member; throws for a name that would leave the target.
Member cleanMember(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
        throw failure(QStringLiteral("Eintrag %1 des Archivs ist nicht lesbar: %2")
                          .arg(index)
                          .arg(QString::fromUtf8(zip_strerror(archive))));
    }
    const QString name = QString::fromUtf8(stat.name);
    const auto hostile = [&name](const char* why) {
        return failure(QStringLiteral("Unzulässiger Eintrag im Archiv: '%1' (%2)")
                           .arg(name, QString::fromUtf8(why)));
    };
    if (name.isEmpty()) {
        throw hostile("leerer Name");
    }
    if (name.startsWith(QLatin1Char('/'))) {
        throw hostile("absoluter Pfad");
    }
    if (name.contains(QLatin1Char('\\'))) {
        throw hostile("umgekehrter Schrägstrich");
    }
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter()) {
        throw hostile("Laufwerksbuchstabe");
    }
    if (isSymlink(archive, index)) {
        throw hostile("symbolische Verknüpfung");
    }
    QStringList parts;
    for (const QString& part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            throw hostile("Verweis auf den übergeordneten Ordner");
        }
        if (part == QLatin1String(".")) {
            continue;
        }
#ifdef Q_OS_WIN
        const QString safe = windowsSafe(part);
        if (!safe.isEmpty()) {
            parts.append(safe);
        }
#else
        parts.append(part);
#endif
    }
    Member member;
    member.index = index;
    member.folder = name.endsWith(QLatin1Char('/'));
    member.relative = parts.join(QLatin1Char('/'));
    member.declared = stat.size;
    if (member.relative.isEmpty() && !member.folder) {
        throw hostile("leerer Name");
    }
    return member;
}

std::runtime_error fileError(const QString& path, const QFileDevice& file) {
    return failure(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

// Hands what `read` delivers (its byte count, 0 at the end; it throws on failure itself) to
// `write`, piece by piece.
void pump(const std::function<qint64(char*, qint64)>& read,
          const std::function<void(const char*, qint64)>& write) {
    std::vector<char> buffer(kCopyBuffer);
    while (const qint64 n = read(buffer.data(), qint64(buffer.size()))) {
        write(buffer.data(), n);
    }
}

void writeMember(zip_t* archive, const Member& member, const QString& path) {
    ArchiveFile source(zip_fopen_index(archive, member.index, 0));
    if (!source) {
        throw failure(QStringLiteral("%1: %2").arg(member.relative,
                                                   QString::fromUtf8(zip_strerror(archive))));
    }
    QFile out(path);
    // Whole buffers go straight to the file; Qt's own buffer would only add a copy.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        throw fileError(path, out);
    }
    zip_uint64_t unpacked = 0;
    const auto read = [&](char* buffer, qint64 size) {
        const zip_int64_t n = zip_fread(source.get(), buffer, zip_uint64_t(size));
        if (n < 0) {
            throw failure(QStringLiteral("%1: %2").arg(
                member.relative, QString::fromUtf8(zip_file_strerror(source.get()))));
        }
        // The sizes checked against the disk hold only while every member keeps to its own.
        unpacked += zip_uint64_t(n);
        if (unpacked > member.declared) {
            throw failure(QStringLiteral("%1: Der Eintrag ist entpackt größer als die im Archiv "
                                         "angegebenen %2 Bytes.")
                              .arg(member.relative)
                              .arg(member.declared));
        }
        return qint64(n);
    };
    pump(read, [&](const char* bytes, qint64 size) {
        if (!core::writeAll(out, bytes, size)) {
            throw fileError(path, out);
        }
    });
#ifndef Q_OS_WIN
    if (const unsigned mode = permissionBits(archive, member.index); mode != 0) {
        // Never less than the owner's read and write: the installation must stay replaceable.
        ::fchmod(out.handle(), mode | 0600);
    }
#endif
}

void makeFolder(const QString& path) {
    if (!QDir().mkpath(path)) {
        throw failure(QStringLiteral("Der Ordner %1 kann nicht angelegt werden.").arg(path));
    }
}

struct Listing {
    QStringList files;
    QStringList folders;  // real folders only: a link to a folder is neither entered nor a file
};

Listing list(const QString& folder) {
    Listing listing;
    const QDir dir(folder);
    if (!dir.exists()) {
        return listing;
    }
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            if (!entry.isSymLink()) {
                listing.folders.append(entry.fileName());
            }
        } else {
            listing.files.append(entry.fileName());
        }
    }
    return listing;
}

// One text for the names that the file system takes as one.
QString folded(const QString& text) {
#ifdef Q_OS_WIN
    return text.toCaseFolded();
#else
    return text;
#endif
}

bool isProtected(const QString& path, const QStringList& protectedPaths) {
    for (const QString& p : protectedPaths) {
        if (path.contains(p)) {
            return true;
        }
    }
    return false;
}

// The shared files that config.ini names (the resident file, the QR-code file, the status file),
// each with every name it has beside it: its journal under all the journal's names and the copies
// kept of it. The dashboard opens these paths from the installation folder, its working folder,
// so a relative one lies in it: an installation must neither write nor delete any of them. A kept
// copy may be the only copy of another program's change, a journal under another name a dead
// writer's.
class ConfigNamed {
public:
    // Reads config.ini of `installation`; a missing file or key stands for its default, as the
    // dashboard then creates it. Throws IniError when config.ini cannot be read.
    explicit ConfigNamed(const QString& installation) {
        const core::IniFile ini = core::IniFile::load(joinPath(installation, core::kConfigFile));
        const core::IniFile defaults = core::defaultConfig();
        const QDir workingFolder(installation);
        for (const auto& [section, key] :
             {std::pair{QStringLiteral("DATABASE"), QStringLiteral("path_database")},
              std::pair{QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes")},
              std::pair{QStringLiteral("UPDATE_STATUS"), QStringLiteral("update_status_file")}}) {
            const QString value = (ini.hasOption(section, key) ? ini : defaults).get(section, key);
            if (value.isEmpty()) {
                continue;
            }
            const QFileInfo file(workingFolder.absoluteFilePath(value));
            files_.append(file.filePath());
            shared_.push_back({folded(resolvedFolder(file.path())), folded(file.fileName())});
        }
    }

    // Whether `path` is a shared file or one of the names it has beside it.
    bool names(const QString& path) const {
        const QFileInfo file(path);
        const QString name = folded(file.fileName());
        QString folder;  // resolved once a name fits
        for (const Shared& shared : shared_) {
            if (!core::sharedfile::belongsTo(name, shared.name)) {
                continue;
            }
            if (folder.isNull()) {
                folder = folded(resolvedFolder(file.path()));
            }
            if (folder == shared.folder) {
                return true;
            }
        }
        return false;
    }

    // The shared files, absolute, by the paths that config.ini gives (nothing resolved).
    const QStringList& files() const { return files_; }

private:
    struct Shared {
        QString folder;  // resolved, folded
        QString name;    // folded
    };

    // One text for one folder: absolute and clean, links and ".." resolved as far as the path
    // exists.
    static QString resolvedFolder(const QString& folder) {
        const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        QString path = clean;
        QString rest;
        for (;;) {
            if (const QString canonical = QFileInfo(path).canonicalFilePath();
                !canonical.isEmpty()) {
                return QDir::cleanPath(canonical + rest);
            }
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0) {
                return clean;
            }
            rest.prepend(path.mid(slash));
            path.truncate(slash);
        }
    }

    std::vector<Shared> shared_;
    QStringList files_;
};

struct Copy {
    QString source;
    QString relative;
    QString target;
};

// Whether an installed file stays as it is: a protected path or a file that config.ini names.
using Keeps = std::function<bool(const QString& path)>;

struct Release {
    std::vector<Copy> copies;  // each folder's files before those of its subfolders
    QSet<QString> entries;     // every file and folder of the release, relative, folded
};

// Lists the copies that install the release below `folder` into `target`, and every entry of the
// release; logs the files that stay as they are. Returns the number of files found.
qint64 planCopies(const QString& folder, const QString& releaseFolder, const QString& target,
                  const Keeps& keeps, Release& release) {
    const Listing listing = list(folder);
    qint64 found = 0;
    for (const QString& name : listing.files) {
        ++found;
        const QString source = joinPath(folder, name);
        const QString relative = source.mid(releaseFolder.size() + 1);
        release.entries.insert(folded(relative));
        const QString targetPath = joinPath(target, relative);
        if (keeps(targetPath)) {
            info(QStringLiteral("Überspringen der Datei: %1").arg(targetPath));
            continue;
        }
        release.copies.push_back({source, relative, targetPath});
    }
    for (const QString& name : listing.folders) {
        const QString path = joinPath(folder, name);
        release.entries.insert(folded(path.mid(releaseFolder.size() + 1)));
        found += planCopies(path, releaseFolder, target, keeps, release);
    }
    return found;
}

// The failure of a release that needs the place of `path`, where `kept` stays.
std::runtime_error inTheWay(const QString& path, const QString& kept) {
    return failure(QStringLiteral("Die neue Version braucht den Platz von %1, doch %2 muss "
                                  "erhalten bleiben.")
                       .arg(path, kept));
}

// A shared file that the installation reaches through a link of its own (config.ini names
// data/datenbank.csv, data leads to a share) is reached only while that link stands. Fails,
// before anything is changed, where the release puts a file or a folder at the first such link on
// the way to a shared file, or a file at a folder on the way to that link, or where the clean-up
// would delete the link as a file that the release lacks. Nothing is followed.
void checkLinksToSharedFiles(const QString& target, const QString& releaseFolder,
                             const Release& release, const QStringList& sharedFiles,
                             const Keeps& keeps) {
    const QString base = QDir::cleanPath(QFileInfo(target).absoluteFilePath()) + QLatin1Char('/');
    for (const QString& file : sharedFiles) {
        const QString clean = QDir::cleanPath(file);
        if (!clean.startsWith(base)) {
            continue;
        }
        const QStringList parts = clean.mid(base.size()).split(QLatin1Char('/'));
        const QString kept = joinPath(target, parts.join(QLatin1Char('/')));
        QString relative;
        QString givesWay;  // a folder on the way that the release has as a file
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            relative = i == 0 ? parts[i] : joinPath(relative, parts[i]);
            const QString path = joinPath(target, relative);
            const QFileInfo entry(path);
            const bool released = release.entries.contains(folded(relative));
            if (!entry.isSymLink() && !entry.isJunction()) {
                if (!entry.exists()) {
                    break;
                }
                if (givesWay.isEmpty() && released &&
                    !QFileInfo(joinPath(releaseFolder, relative)).isDir()) {
                    givesWay = path;
                }
                continue;
            }
            if (keeps(path)) {
                break;
            }
            if (!givesWay.isEmpty() || released) {
                throw inTheWay(givesWay.isEmpty() ? path : givesWay, kept);
            }
            // The clean-up takes a link that leads to no folder for a file.
            if (!entry.isDir()) {
                throw failure(QStringLiteral("Die neue Version enthält %1 nicht, doch %2 muss "
                                             "darüber erreichbar bleiben.")
                                  .arg(path, kept));
            }
            break;
        }
    }
}

// What stands in the installation on the way to the release's files: a folder where the release
// has a file, and a file (or a link that leads to no folder) where it has a folder. Such an
// obstacle belongs to the older release and gives way right before the renames.
class Obstacles {
public:
    Obstacles(QString target, Keeps keeps) : target_(std::move(target)), keeps_(std::move(keeps)) {}

    // Where the new file of `copy` can be written beside before the renames: the target itself,
    // or the first folder on its way that does not stand yet (the batch makes it). An obstacle on
    // the way is handed to `batch`; throws when one holds a file that stays.
    QString place(const Copy& copy, core::ReplacementBatch& batch) {
        const QStringList parts = QDir::fromNativeSeparators(copy.relative).split(QLatin1Char('/'));
        QString path = target_;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            path = joinPath(path, parts[i]);
            auto kind = folders_.constFind(path);
            if (kind == folders_.cend()) {
                const QFileInfo entry(path);
                // A link to a folder is entered, as the folder it leads to.
                kind = folders_.insert(path, entry.isDir()                       ? Kind::Folder
                                             : entry.exists() || entry.isSymLink() ? Kind::Other
                                                                                  : Kind::Missing);
            }
            if (*kind == Kind::Other) {
                giveWay(path, batch);
            }
            if (*kind != Kind::Folder) {
                return path;
            }
        }
        const QFileInfo entry(copy.target);
        if (entry.isDir() && !entry.isSymLink()) {
            giveWay(copy.target, batch);
        }
        return copy.target;
    }

    // The files removed with the obstacles, for the log.
    const QStringList& removedFiles() const { return removed_; }

private:
    enum class Kind { Folder, Missing, Other };

    void giveWay(const QString& path, core::ReplacementBatch& batch) {
        if (given_.contains(path)) {
            return;
        }
        QStringList files;
        collect(path, files);
        for (const QString& file : std::as_const(files)) {
            if (keeps_(file)) {
                throw inTheWay(path, file);
            }
        }
        given_.insert(path);
        removed_.append(files);
        batch.removeFirst(path);
    }

    // The files at and below `path`, links as files.
    static void collect(const QString& path, QStringList& files) {
        const QFileInfo entry(path);
        if (!entry.isDir() || entry.isSymLink()) {
            files.append(path);
            return;
        }
        const Listing listing = list(path);
        for (const QString& name : listing.files) {
            files.append(joinPath(path, name));
        }
        for (const QString& name : listing.folders) {
            collect(joinPath(path, name), files);
        }
    }

    QString target_;
    Keeps keeps_;
    QHash<QString, Kind> folders_;
    QSet<QString> given_;
    QStringList removed_;
};

// Fails unless the disk of `target` holds every copy, counted in whole blocks, and the margin.
void checkSpace(const QString& target, const std::vector<Copy>& copies) {
    const QStorageInfo storage(target);
    if (!storage.isValid()) {
        return;
    }
    const qint64 block = std::max(storage.blockSize(), 1);
    qint64 needed = kSpaceMargin;
    for (const Copy& copy : copies) {
        needed += (QFileInfo(copy.source).size() + block - 1) / block * block;
    }
    if (needed > storage.bytesAvailable()) {
        throw failure(QStringLiteral("Nicht genug freier Speicherplatz für die Installation: "
                                     "%1 Bytes nötig, %2 Bytes frei.")
                          .arg(needed)
                          .arg(storage.bytesAvailable()));
    }
}

// Writes a copy of the source (content and permission bits) into `out`.
void writeBeside(const Copy& copy, core::ReplacementFile& out) {
    QFile in(copy.source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw fileError(copy.source, in);
    }
    out.open(in.permissions());
    pump(
        [&in, &copy](char* buffer, qint64 size) {
            const qint64 n = in.read(buffer, size);
            if (n < 0) {
                throw fileError(copy.source, in);
            }
            return n;
        },
        [&out](const char* bytes, qint64 size) { out.write(bytes, size); });
}

void logCopied(const Copy& copy) {
    info(QStringLiteral("Datei kopiert: %1 zu %2").arg(copy.source, copy.target));
}

// Deletes every installed file below `folder` that the release lacks; notes each folder where
// it deleted one in `emptied`.
void cleanTree(const QString& folder, const QString& target, const QSet<QString>& releaseEntries,
               const QStringList& protectedPaths, const Keeps& keeps, QSet<QString>& emptied) {
    const Listing listing = list(folder);
    for (const QString& name : listing.files) {
        const QString path = joinPath(folder, name);
        if (keeps(path) || releaseEntries.contains(folded(path.mid(target.size() + 1)))) {
            continue;
        }
        QFile file(path);
        if (!file.remove()) {
            throw fileError(path, file);
        }
        emptied.insert(folder);
        info(QStringLiteral("Nicht benötigte Datei gelöscht: %1").arg(path));
    }
    for (const QString& name : listing.folders) {
        const QString path = joinPath(folder, name);
        if (!protectedPaths.contains(path)) {
            cleanTree(path, target, releaseEntries, protectedPaths, keeps, emptied);
        }
    }
}

// Removes update_temp, or whatever stands at its name, with all in it; false when that fails.
bool removeUpdateTemp(const QString& path) {
    try {
        core::removeTree(path);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace

QString joinPath(const QString& folder, const QString& name) {
    return folder + QDir::separator() + QDir::toNativeSeparators(name);
}

QString ownFolder() {
    return QDir::toNativeSeparators(QDir::cleanPath(QCoreApplication::applicationDirPath()));
}

QString installationFolder(const QString& updaterFolder) {
    return joinPath(updaterFolder, QStringLiteral(".."));
}

QStringList protectedPaths(const QString& installationFolder) {
    return {joinPath(installationFolder, QStringLiteral("updater")),
            joinPath(installationFolder, QStringLiteral("config.ini")),
            joinPath(installationFolder, QStringLiteral("token.txt")),
            joinPath(installationFolder, QStringLiteral("log.txt"))};
}

QString mainProgram(const QString& updaterFolder) {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("main.exe");
#else
    const QString name = QStringLiteral("main");
#endif
    return QDir::toNativeSeparators(
        QDir::cleanPath(QDir(updaterFolder).absoluteFilePath(QStringLiteral("../") + name)));
}

void extractArchive(const QString& archivePath, const QString& target) {
    const Archive archive = openArchive(archivePath);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count > kMaxArchiveEntries) {
        throw failure(QStringLiteral("Das Archiv hat %1 Einträge, mehr als die zulässigen %2.")
                          .arg(count)
                          .arg(kMaxArchiveEntries));
    }
    std::vector<Member> members;
    members.reserve(size_t(std::max<zip_int64_t>(count, 0)));
    zip_uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const Member& member = members.emplace_back(cleanMember(archive.get(), zip_uint64_t(i)));
        if (member.declared > zip_uint64_t(kMaxUnpackedBytes) - declared) {
            throw failure(
                QStringLiteral("Das Archiv wäre entpackt größer als die zulässigen %1 Bytes.")
                    .arg(kMaxUnpackedBytes));
        }
        declared += member.declared;
    }

    // Files left by an earlier run that failed would otherwise be installed with this release;
    // files that such a run moved into the installation are unpacked anew.
    if (!removeUpdateTemp(target)) {
        throw failure(QStringLiteral("Der Ordner %1 kann nicht geleert werden.").arg(target));
    }
    const QStorageInfo storage(QFileInfo(target).absolutePath());
    if (storage.isValid() && qint64(declared) > storage.bytesAvailable()) {
        throw failure(QStringLiteral("Nicht genug freier Speicherplatz zum Entpacken: %1 Bytes "
                                     "nötig, %2 Bytes frei.")
                          .arg(declared)
                          .arg(storage.bytesAvailable()));
    }
    QSet<QString> made;  // archives list a folder's files together: one mkpath per folder
    const auto folder = [&made](const QString& path) {
        if (!made.contains(path)) {
            makeFolder(path);
            made.insert(path);
        }
    };
    folder(target);
    for (const Member& member : members) {
        const QString path = member.relative.isEmpty() ? target : joinPath(target, member.relative);
        if (member.folder) {
            folder(path);
            continue;
        }
        folder(QFileInfo(path).path());
        writeMember(archive.get(), member, path);
    }
}

void update_files(const QString& updaterFolder, const QString& releaseFolder,
                  const std::function<void()>& spaceChecked) {
    const QString target = installationFolder(updaterFolder);
    const QStringList kept = protectedPaths(target);
    const ConfigNamed named(target);
    const Keeps keeps = [&kept, &named](const QString& path) {
        return isProtected(path, kept) || named.names(path);
    };

    Release release;
    if (planCopies(releaseFolder, releaseFolder, target, keeps, release) == 0) {
        throw failure(
            QStringLiteral("Das Archiv enthält keine Dateien unter %1.").arg(kReleaseFolder));
    }
    checkLinksToSharedFiles(target, releaseFolder, release, named.files(), keeps);
    // Where the unpacked release lies on the installation's file system, its files are renamed
    // into place instead of copied: each byte is written once. A rerun after a failure unpacks
    // the archive anew.
    const bool moving = core::sameFileSystem(releaseFolder, target);
    static const std::vector<Copy> nothingWritten;
    checkSpace(target, moving ? nothingWritten : release.copies);
    if (spaceChecked) {
        spaceChecked();
    }
    const QString versionFile = joinPath(target, kVersionFile);
    // Every file is on the disk before the first is renamed over its target, with one wait for
    // the disk in all, and a failure before the renames leaves the installation as it was.
    // version.txt follows on its own, after the clean-up.
    core::ReplacementBatch batch;
    Obstacles obstacles(target, keeps);
    QString versionWaiting;  // the new version.txt beside its target, spared by the clean-up
    for (const Copy& copy : release.copies) {
        const QString beside = obstacles.place(copy, batch);
        const bool last = copy.target == versionFile;
        const auto order =
            last ? core::ReplacementBatch::Order::Last : core::ReplacementBatch::Order::WithOthers;
        if (moving) {
            batch.move(copy.source, copy.target, order);
        } else {
            core::ReplacementFile out(copy.target, beside == copy.target ? QString() : beside);
            writeBeside(copy, out);
            if (last) {
                versionWaiting = QDir::cleanPath(out.file().fileName());
            }
            batch.add(out, order);
        }
    }
    batch.commit();
    const Copy* version = nullptr;
    for (const Copy& copy : release.copies) {
        if (copy.target == versionFile) {
            version = &copy;
        } else {
            logCopied(copy);
        }
    }
    for (const QString& file : obstacles.removedFiles()) {
        info(QStringLiteral("Nicht benötigte Datei gelöscht: %1").arg(file));
    }
    QSet<QString> emptied;
    cleanTree(target, target, release.entries, kept,
              [&keeps, &versionWaiting](const QString& path) {
                  return keeps(path) || (!versionWaiting.isEmpty() &&
                                         QDir::cleanPath(path) == versionWaiting);
              },
              emptied);
    for (const QString& folder : std::as_const(emptied)) {
        core::syncFolder(folder);
    }
    batch.commitLast();
    if (version != nullptr) {
        logCopied(*version);
    }

    removeUpdateTemp(joinPath(updaterFolder, kUpdateTemp));
    info(QStringLiteral("Update abgeschlossen und temporäre Dateien entfernt"));
}

std::optional<QString> installRelease(const QString& updaterFolder, const QString& archivePath) {
    try {
        const QString updateTemp = joinPath(updaterFolder, kUpdateTemp);
        extractArchive(archivePath, updateTemp);
        update_files(updaterFolder, joinPath(updateTemp, kReleaseFolder));
        QFile archive(archivePath);
        if (archive.remove()) {
            info(QStringLiteral("master.zip erfolgreich gelöscht"));
        } else {
            core::logError(QStringLiteral("Fehler beim Löschen der master.zip: %1")
                               .arg(archive.errorString()));
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("Fehler bei der Installation des Updates: %1")
                                    .arg(QString::fromUtf8(e.what()));
        core::logError(message);
        return message;
    }
}

bool restartMain(const QString& updaterFolder) {
    const QString program = mainProgram(updaterFolder);
    core::console(QStringLiteral("Versuche, %1 neu zu starten...").arg(program));
    QString reason;
    if (!core::Platform::instance().startDetached(program, {}, QFileInfo(program).path(),
                                                  &reason)) {
        core::logError(QStringLiteral("Fehler beim Neustart der Anwendung: %1 konnte nicht "
                                      "gestartet werden: %2")
                           .arg(program, reason));
        return false;
    }
    info(QStringLiteral("Neustart von %1 erfolgreich initiiert.").arg(program));
    return true;
}

}  // namespace updater
