#pragma once

#include <QString>

#include <stdexcept>

namespace core::token {

// The web API token of the last sign-in, in the working folder. The sign-in writes it; everything
// that calls the web API reads it.
inline const QString TOKEN_FILE = QStringLiteral("token.txt");

class TokenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// No token file at all, as before the first sign-in.
class TokenMissing : public TokenError {
public:
    using TokenError::TokenError;
};

// The file's whole content in the local encoding, surrounding white space stripped. Takes no
// lock and never waits: the file is opened as a RegularFile (regularfile.h), so a pipe or
// anything else that is no plain file is refused, and a symbolic link is followed only by the
// owner rule given there. Throws TokenMissing ("token.txt: <reason>") when there is no such file
// or a link stands there that is refused, and TokenError ("token.txt: <reason>") when it cannot
// be read otherwise.
QString read();

// Replaces the file with `token` in the local encoding, readable and writable by its owner only.
// The file is made new and renamed over the name: a link standing there is replaced, never
// written through. Throws std::runtime_error with "<path>: <reason>"; the old file then stays.
void write(const QString& token);

}  // namespace core::token
