#pragma once

#include "core/platform.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace testsupport {

// Stands in for the operating system's shell: records every call and answers as the test says.
// Installs itself as core::Platform::instance() for its lifetime and restores the previous one.
class FakePlatform : public core::Platform {
public:
    enum class Kind {
        StartProcess,
        StartDetached,
        OpenFile,
        OpenText,
        TempFolder,
        SaveFileDialog,
        RenameNoReplace,
    };

    struct Call {
        Kind kind = Kind::StartProcess;
        QString program;          // StartProcess, StartDetached
        QStringList arguments;    // StartProcess, StartDetached
        QString workingFolder;    // StartDetached
        QString path;             // OpenFile; the source of RenameNoReplace
        QString text;             // OpenText
        QString target;           // RenameNoReplace
        QString title;            // SaveFileDialog
        QString suggestedName;    // SaveFileDialog
        QStringList nameFilters;  // SaveFileDialog
    };

    FakePlatform();
    ~FakePlatform() override;
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Answers.
    bool startResult = true;      // both process starts
    QString startError;           // the reason a failed detached start gives
    bool openResult = true;       // openFile and openText
    QString saveDialogAnswer;     // the chosen path; empty means the user cancelled
    bool realSaveDialog = false;  // shows the real save-as dialog instead of answering
    // Unset: renameNoReplace renames for real (without replacing), so a test sees the moved file.
    std::optional<bool> renameResult;

    // Every call in order, and those of one kind.
    QList<Call> calls;
    QList<Call> callsOf(Kind kind) const;
    void clear() { calls.clear(); }

    bool startProcess(const QString& program, const QStringList& arguments) override;
    bool startDetached(const QString& program, const QStringList& arguments,
                       const QString& workingFolder, QString* error = nullptr) override;
    bool openFile(const QString& path) override;
    bool openText(const QString& text) override;
    // A fresh temporary folder owned by the fake, removed with it.
    QString tempFolder() override;
    QString saveFileDialog(const QString& title, const QString& suggestedName,
                           const QStringList& nameFilters) override;
    bool renameNoReplace(const QString& from, const QString& to) override;

private:
    Call& record(Kind kind);

    core::Platform* previous_;
    QTemporaryDir temp_;
};

}  // namespace testsupport
