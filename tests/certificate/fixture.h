/*
 * Test fixture for the certificate tests: constructing a CertificateDir makes a fresh working
 * folder, resets and reopens the error log, and copies the certificate's fonts and templates into
 * the folder; destroying it resets the error log again. Tests read logged errors through errors(),
 * find the certificate's output files through tempFile(), and steer the delivery steps through
 * platform(). values() and uuids() supply the fixed resident, staff, date and codes the tests
 * compare against.
 */
#pragma once

#include "core/errorlog.h"
#include "datensatz/certificate.h"
#include "support/fakeplatform.h"
#include "support/loggedmessages.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

// A working folder with the certificate's fonts and templates (copied from the source tree), its
// own error log, and a fake platform whose temporary folder is fresh.
class CertificateDir {
public:
    // The log is reset before it is set up so that nothing logged under an earlier fixture in the
    // same process shows up in errors(); the assets are copied last, into the new folder.
    CertificateDir() : dir_(std::make_unique<testsupport::WorkDir>()) {
        core::resetErrorLogForTests();
        core::setupErrorLog();
        installAssets(dir_->path());
    }

    // The fonts and both templates from the source tree under `folder`/res, the faces registered
    // as the start of main does (once per process).
    static void installAssets(const QString& folder) {
        const QDir source(qEnvironmentVariable("ZELVAR_SOURCE_DIR"));
        const QDir target(folder);
        target.mkpath(QStringLiteral("res/fonts/Expletus_Sans"));
        target.mkpath(QStringLiteral("res/templates"));
        QStringList files{QStringLiteral("res/templates/") + datensatz::kPlainTemplate,
                          QStringLiteral("res/templates/") + datensatz::kLetterheadTemplate};
        for (const char* face : {"Regular", "Bold", "Italic", "BoldItalic"}) {
            files << QStringLiteral("res/fonts/Expletus_Sans/ExpletusSans-%1.ttf").arg(face);
        }
        for (const QString& file : files) {
            // QFile::copy does not overwrite an existing file, so installing into a folder that
            // already holds these files ends the process through qFatal.
            if (!QFile::copy(source.filePath(file), target.filePath(file))) {
                qFatal("cannot copy %s", qPrintable(file));
            }
        }
        // An empty family means the faces are not registered yet; startup() runs with the current
        // directory switched to `folder`, where the copied res/ folder lies, and the previous
        // directory is restored afterwards.
        if (datensatz::font_family(datensatz::kCertificateFont).isEmpty()) {
            const QString previous = QDir::currentPath();
            QDir::setCurrent(folder);
            datensatz::startup();
            QDir::setCurrent(previous);
        }
    }
    // Resets the log again so the next fixture or test starts without this one's messages.
    ~CertificateDir() { core::resetErrorLogForTests(); }

    testsupport::WorkDir& dir() { return *dir_; }
    testsupport::FakePlatform& platform() { return platform_; }
    // Where the certificate's files go: the user's folder inside the fake temporary folder.
    QString tempFile(const QString& name) const {
        return QDir(datensatz::certificate_folder()).filePath(name);
    }
    QStringList errors() const { return testsupport::loggedMessages(*dir_); }

    // A resident whose name holds "ö", "Ü" and "ß", staff "Mark Bender", and by default 5 March
    // 2025, which the tests expect printed as "05.03.2025" with validity "31.12.2025".
    static datensatz::CertificateValues values(const QDate& date = QDate(2025, 3, 5)) {
        residents::ResidentMap details;
        details.fields = {
            {QStringLiteral("UUID"), QStringLiteral("3f2b0c4e-8a1d-4c2e-9b7a-5d6e7f809a1b")},
            {QStringLiteral("Anrede"), QStringLiteral("Frau")},
            {QStringLiteral("Vorname"), QStringLiteral("Jördis")},
            {QStringLiteral("Nachname"), QStringLiteral("Übelacker-Strauß")},
            {QStringLiteral("Strasse"), QStringLiteral("Lindenallee")},
            {QStringLiteral("Hausnummer"), QStringLiteral("17a")},
            {QStringLiteral("Ort"), QStringLiteral("Zelvar")},
            {QStringLiteral("Postleitzahl"), QStringLiteral("12345")},
        };
        return {details, QStringLiteral("Mark"), QStringLiteral("Bender"), date};
    }

    static QStringList uuids(int count) {
        const QStringList all{QStringLiteral("0b9a6c1e-2f3d-4e5a-8b7c-9d0e1f2a3b4c"),
                              QStringLiteral("7c6d5e4f-3a2b-4c1d-9e8f-7a6b5c4d3e2f"),
                              QStringLiteral("e1d2c3b4-a5f6-4789-8abc-def012345678")};
        // QList::mid clamps the length, so a count above three, or a negative count, gives all
        // three codes and zero gives none.
        return all.mid(0, count);
    }

private:
    // Declared before platform_, so the working folder exists before the fake platform is
    // constructed.
    std::unique_ptr<testsupport::WorkDir> dir_;
    testsupport::FakePlatform platform_;
};
