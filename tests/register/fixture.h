#pragma once

#include "core/config.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "support/workdir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// A temporary working folder whose config.ini points the register at "datenbank.csv" in it,
// with its own error log.
class RegisterDir {
public:
    static inline const QString kFile = QStringLiteral("datenbank.csv");
    static inline const QByteArray kHeader =
        "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n";

    explicit RegisterDir(bool withConfig = true) : dir_(std::make_unique<testsupport::WorkDir>()) {
        core::resetErrorLogForTests();
        core::setupErrorLog();
        if (withConfig) {
            core::IniFile ini = core::defaultConfig();
            ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"), dir_->file(kFile));
            ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"),
                    dir_->file(QStringLiteral("qrcodes.csv")));
            ini.save(core::kConfigFile);
        }
    }
    ~RegisterDir() {
        core::FileLock::setFailureHook({});
        core::resetErrorLogForTests();
    }

    testsupport::WorkDir& dir() { return *dir_; }
    void writeResidents(const QByteArray& content) { dir_->write(kFile, content); }
    QByteArray residents() const { return dir_->read(kFile); }

    // The messages of the error log's records.
    QStringList errors() const {
        QStringList out;
        const QStringList records = QString::fromLocal8Bit(dir_->read(QStringLiteral("log.txt")))
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& r : records) {
            const qsizetype at = r.indexOf(QStringLiteral(" - ERROR - "));
            out << (at < 0 ? r : r.mid(at + 11));
        }
        return out;
    }

    // Errors logged after mark(), e.g. without the application's own start-up records.
    void mark() { mark_ = errors().size(); }
    QStringList newErrors() const { return errors().mid(mark_); }

private:
    std::unique_ptr<testsupport::WorkDir> dir_;
    qsizetype mark_ = 0;
};
