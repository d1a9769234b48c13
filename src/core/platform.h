#pragma once

#include <QString>
#include <QStringList>

namespace core {

// What the system needs of the operating system's shell. Tests install a recording fake.
class Platform {
public:
    virtual ~Platform() = default;

    // A plain child process in the current working folder; true when it started.
    virtual bool startProcess(const QString& program, const QStringList& arguments) = 0;
    // A detached process with its own working folder; true when it started. When it does not,
    // `error`, if given, receives the system's reason.
    virtual bool startDetached(const QString& program, const QStringList& arguments,
                               const QString& workingFolder, QString* error = nullptr) = 0;
    // The shell's "open" on a file (its associated program); true on success.
    virtual bool openFile(const QString& path) = 0;
    // The shell's "open" on a text such as "mailto:?attach=<path>"; true on success.
    virtual bool openText(const QString& text) = 0;
    virtual QString tempFolder() = 0;
    // A native save-as dialog; the chosen path, or the empty text when the user cancels.
    virtual QString saveFileDialog(const QString& title, const QString& suggestedName,
                                   const QStringList& nameFilters) = 0;
    // Renames without ever replacing an existing `to`; true on success.
    virtual bool renameNoReplace(const QString& from, const QString& to) = 0;

    static Platform& instance();
    // Installs `platform` (not owned) in place of the Qt implementation; nullptr restores it.
    static void setInstance(Platform* platform);
};

}  // namespace core
