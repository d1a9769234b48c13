/*
 * Gives each register test its own working folder, with a config.ini whose DATABASE paths point at
 * files in that folder and with a freshly set up error log. Tests write and read the resident file
 * and read the logged messages through it. The constructor writes config.ini and sets up the log,
 * so tests create a RegisterDir before the GUI or worker that reads them. The destructor clears
 * the file-lock failure hook and resets the log, so neither carries into the next test in the same
 * process.
 */
#pragma once

#include "core/config.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "support/loggedmessages.h"
#include "support/workdir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

// A temporary working folder whose config.ini points the register at "datenbank.csv" in it,
// with its own error log.
class RegisterDir {
public:
    // Name relative to the working folder; dir_->file(kFile) turns it into the full path that
    // config.ini stores.
    static inline const QString kFile = QStringLiteral("datenbank.csv");
    // Header row, ending in CRLF like the data rows; tests prepend it, and parsers count it as row
    // 0.
    static inline const QByteArray kHeader =
        "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n";

    // The log is reset before it is set up, so messages or state left by an earlier test in this
    // process do not show up here; with withConfig false no config.ini is written.
    explicit RegisterDir(bool withConfig = true) : dir_(std::make_unique<testsupport::WorkDir>()) {
        core::resetErrorLogForTests();
        core::setupErrorLog();
        if (withConfig) {
            core::IniFile ini = core::defaultConfig();
            ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"), dir_->file(kFile));
            ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"),
                    dir_->file(QStringLiteral("qrcodes.csv")));
            // Saved under core::kConfigFile, the same name that tests later load and overwrite
            // through dir().write.
            ini.save(core::kConfigFile);
        }
    }
    ~RegisterDir() {
        // A test that makes every lock fail relies on this to undo it even when a check fails
        // early.
        core::FileLock::setFailureHook({});
        core::resetErrorLogForTests();
    }

    testsupport::WorkDir& dir() { return *dir_; }
    void writeResidents(const QByteArray& content) { dir_->write(kFile, content); }
    QByteArray residents() const { return dir_->read(kFile); }

    QStringList errors() const { return testsupport::loggedMessages(*dir_); }

    // Errors logged after mark(), e.g. without the application's own start-up records.
    void mark() { mark_ = errors().size(); }
    // With no mark() call mark_ is 0 and every message is returned; if fewer messages exist than
    // at the mark, the list is empty.
    QStringList newErrors() const { return errors().mid(mark_); }

private:
    std::unique_ptr<testsupport::WorkDir> dir_;
    // Number of logged messages at the last mark().
    qsizetype mark_ = 0;
};

// Fails the running test unless `errors` is exactly one message beginning with `prefix`.
#define VERIFY_ONE_ERROR(errors, prefix)                                             \
    do {                                                                             \
        const QStringList oneError = (errors);                                       \
        QCOMPARE(oneError.size(), 1);                                                \
        QVERIFY2(oneError.front().startsWith(prefix), qPrintable(oneError.front())); \
    } while (false)
