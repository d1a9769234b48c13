/*
 * Builds zip archives for tests with libzip. writeZip builds one from given members and zipFolder
 * from a folder on disk; both open with create, add entries, may store Unix type and mode bits
 * through setMode, and write everything in finish. setDeclaredSize patches an archive already
 * written. Every libzip failure goes through fail, which frees the archive and throws
 * std::runtime_error.
 */
#include "support/zipfixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <list>
#include <stdexcept>

#include <sys/stat.h>

namespace testsupport {

namespace {

// The message is read from the archive before zip_discard frees it without writing, so no handle
// is left when the exception leaves.
[[noreturn]] void fail(zip_t* archive, const QString& what) {
    const QString text =
        QStringLiteral("%1: %2").arg(what, QString::fromUtf8(zip_strerror(archive)));
    zip_discard(archive);
    throw std::runtime_error(text.toStdString());
}

zip_t* create(const QString& path) {
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create " + path.toStdString());
    }
    return archive;
}

// Unix type and permission bits go into the high 16 bits of the external attributes, marked as
// made on Unix: S_IFREG | 0644, octal 0100644, is stored as 0100644 << 16.
void setMode(zip_t* archive, zip_int64_t index, unsigned typeAndMode) {
    if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(typeAndMode) << 16) != 0) {
        fail(archive, QStringLiteral("attributes"));
    }
}

void finish(zip_t* archive) {
    if (zip_close(archive) != 0) {
        fail(archive, QStringLiteral("close"));
    }
}

}  // namespace

void writeZip(const QString& path, const QList<ZipMember>& members) {
    zip_t* archive = create(path);
    // libzip reads the buffers only when the archive is closed.
    std::list<QByteArray> contents;
    for (const ZipMember& m : members) {
        const QByteArray name = m.name.toUtf8();
        zip_int64_t index = -1;
        if (m.name.endsWith(QLatin1Char('/'))) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // emplace_back into a std::list never moves earlier elements, so each buffer handed to
            // libzip stays at its address until finish reads it.
            const QByteArray& content = contents.emplace_back(m.content);
            zip_source_t* source =
                zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
            // A null source counts as a failed add; after a failed zip_file_add the source is
            // still this code's to free, and fail then reports the member's name.
            index = source == nullptr ? -1
                                      : zip_file_add(archive, name.constData(), source,
                                                     ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
            }
        }
        if (index < 0) {
            fail(archive, m.name);
        }
        // A link is a file entry whose content is its target and whose mode says S_IFLNK, whatever
        // mode holds; otherwise a nonzero mode gets the type from the trailing slash, and 0 keeps
        // libzip's default attributes.
        if (m.symlink) {
            setMode(archive, index, S_IFLNK | 0777);
        } else if (m.mode != 0) {
            setMode(archive, index,
                    (m.name.endsWith(QLatin1Char('/')) ? S_IFDIR : S_IFREG) | m.mode);
        }
    }
    finish(archive);
}

void setDeclaredSize(const QString& path, const QString& name, quint32 size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        throw std::runtime_error("cannot open " + path.toStdString());
    }
    QByteArray bytes = file.readAll();
    const auto u16 = [&bytes](qsizetype at) {
        return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    const auto put32 = [&bytes](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = char((value >> (8 * i)) & 0xff);
        }
    };
    // The end record closes the file (the test archives carry no comment).
    const qsizetype end = bytes.size() - 22;
    // With no archive comment, the 22-byte end record is exactly the file's last 22 bytes; a
    // shorter file, or one without the signature there, is rejected.
    if (end < 0 || u32(end) != 0x06054b50) {
        throw std::runtime_error("no end record in " + path.toStdString());
    }
    const quint32 entries = u16(end + 10);
    qsizetype at = qsizetype(u32(end + 16));
    bool found = false;
    for (quint32 i = 0; i < entries; ++i) {
        // A central entry is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths sit at 28, 30 and 32; the step at the loop's end adds all three to 46.
        const quint32 nameLength = u16(at + 28);
        if (bytes.mid(at + 46, nameLength) == name.toUtf8()) {
            // Offset 24 of the central entry holds the size; offset 42 gives where the member's
            // local header starts, which keeps the same size 22 bytes in. The compressed data
            // stays untouched.
            put32(at + 24, size);
            put32(qsizetype(u32(at + 42)) + 22, size);
            found = true;
        }
        at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    }
    if (!found || !file.seek(0) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot rewrite " + name.toStdString() + " in " +
                                 path.toStdString());
    }
}

void zipFolder(const QString& path, const QString& folder, const QString& top) {
    zip_t* archive = create(path);
    const zip_int64_t topIndex = zip_dir_add(archive, top.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    if (topIndex < 0) {
        fail(archive, top);
    }
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        // The name is the path below `folder` after its separator, put under `top`: folder "src",
        // file "src/a/b.txt" and top "pkg" give "pkg/a/b.txt".
        const QByteArray name = (top + QLatin1Char('/') + file.mid(folder.size() + 1)).toUtf8();
        zip_int64_t index = -1;
        if (info.isDir()) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // Length -1 takes the file to its end; libzip reads it only when the archive is
            // written.
            zip_source_t* source =
                zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
            index = source == nullptr
                        ? -1
                        : zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
            }
        }
        if (index < 0) {
            fail(archive, file);
        }
        // The full st_mode, type bits included, is stored; a path that stat cannot read keeps
        // libzip's default attributes.
        struct stat st {};
        if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
            setMode(archive, index, st.st_mode);
        }
    }
    finish(archive);
}

}  // namespace testsupport
