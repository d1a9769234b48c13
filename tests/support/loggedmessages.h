#pragma once

#include "support/workdir.h"

#include <QStringList>

namespace testsupport {

// The messages of the error log's records in the folder's log.txt, in order; a line not in the
// record format shows up marked, so that it fails a comparison.
QStringList loggedMessages(const WorkDir& dir);

}  // namespace testsupport
