/*
 * Gives the exact bytes of a default config.ini, so a test can compare a written file against
 * them. Lines end in CRLF, "key = value" has spaces around the sign, and every section, the last
 * one included, is followed by a blank line.
 */
#pragma once

#include "core/config.h"

#include <QByteArray>

namespace testsupport {

// config.ini as the creation rule writes it, byte for byte.
inline QByteArray defaultConfigText() {
    // The url line is built from core::kDefaultApiUrl as UTF-8, so the expected text changes with
    // that constant.
    return "[API]\r\n"
           "url = " +
           core::kDefaultApiUrl.toUtf8() +
           "\r\n"
           "\r\n"
           "[PROXY]\r\n"
           "http = \r\n"
           "https = \r\n"
           "\r\n"
           "[DATABASE]\r\n"
           "path_database = G:/datenbank.csv\r\n"
           "path_qrcodes = G:/qrcodes.csv\r\n"
           "\r\n"
           "[UPDATE_STATUS]\r\n"
           "update_status_file = G:/update-status.txt\r\n"
           "\r\n"
           "[WINDOW]\r\n"
           "width = 1920\r\n"
           "height = 1080\r\n"
           "size_set = True\r\n"
           "\r\n"
           "[USER]\r\n"
           "remember = False\r\n"
           "username = \r\n"
           "firstname = \r\n"
           "lastname = \r\n"
           "telephone = \r\n"
           "\r\n";
}

}  // namespace testsupport
