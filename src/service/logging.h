#pragma once

#include <QLoggingCategory>

namespace service {

// Information below the error log's level: off unless enabled with QT_LOGGING_RULES
// ("zelvar.service.info=true").
Q_DECLARE_LOGGING_CATEGORY(lcService)

}  // namespace service
