/*
 * The constructor remembers the current platform instance and installs this fake in its place; the
 * destructor puts the remembered one back, so nested fakes must be destroyed in reverse order of
 * creation. Each override first appends a Call through record, fills the fields its kind uses, and
 * returns the answer field the test set. saveFileDialog and renameNoReplace can forward to the
 * remembered platform instead.
 */
#include "support/fakeplatform.h"

namespace testsupport {

// previous_ is declared before temp_, so it is initialised from the instance in place before
// setInstance below replaces it.
FakePlatform::FakePlatform() : previous_(&core::Platform::instance()) {
    // Aborts the run at once, because tempFolder would otherwise hand tests an empty path.
    if (!temp_.isValid()) {
        qFatal("cannot create the fake temporary folder");
    }
    core::Platform::setInstance(this);
}

FakePlatform::~FakePlatform() {
    core::Platform::setInstance(previous_);
}

QList<FakePlatform::Call> FakePlatform::callsOf(Kind kind) const {
    QList<Call> result;
    for (const Call& call : calls) {
        if (call.kind == kind) {
            result.append(call);
        }
    }
    return result;
}

// Returns a reference into calls; callers fill it immediately, before any later append can move
// the list's storage.
FakePlatform::Call& FakePlatform::record(Kind kind) {
    calls.append(Call{});
    calls.last().kind = kind;
    return calls.last();
}

bool FakePlatform::startProcess(const QString& program, const QStringList& arguments) {
    Call& call = record(Kind::StartProcess);
    call.program = program;
    call.arguments = arguments;
    return startResult;
}

bool FakePlatform::startDetached(const QString& program, const QStringList& arguments,
                                 const QString& workingFolder, QString* error) {
    Call& call = record(Kind::StartDetached);
    call.program = program;
    call.arguments = arguments;
    call.workingFolder = workingFolder;
    // The reason is written only on failure and only when the caller gave a place for it; on
    // success *error is left as it was.
    if (!startResult && error != nullptr) {
        *error = startError;
    }
    return startResult;
}

bool FakePlatform::openFile(const QString& path) {
    record(Kind::OpenFile).path = path;
    return openResult;
}

bool FakePlatform::openText(const QString& text) {
    record(Kind::OpenText).text = text;
    return openResult;
}

QString FakePlatform::tempFolder() {
    record(Kind::TempFolder);
    return temp_.path();
}

QString FakePlatform::saveFileDialog(const QString& title, const QString& suggestedName,
                                     const QStringList& nameFilters) {
    Call& call = record(Kind::SaveFileDialog);
    call.title = title;
    call.suggestedName = suggestedName;
    call.nameFilters = nameFilters;
    if (realSaveDialog) {
        return previous_->saveFileDialog(title, suggestedName, nameFilters);
    }
    return saveDialogAnswer;
}

bool FakePlatform::renameNoReplace(const QString& from, const QString& to) {
    Call& call = record(Kind::RenameNoReplace);
    call.path = from;
    call.target = to;
    // A set renameResult is returned without touching the disk; unset, the real platform moves the
    // file.
    if (renameResult.has_value()) {
        return *renameResult;
    }
    return previous_->renameNoReplace(from, to);
}

}  // namespace testsupport
