// Stand-in for the office's web API and the release server, for demo runs and manual tries.
// Listens on 127.0.0.1 only and keeps everything in memory.
//
//   standin [--port N] [--user id:password:firstname:lastname:telephone]... [--users FILE]
//           [--qrcodes FILE] [--release-tag TAG] [--archive FILE] [--archive-rate BYTES]
//
// --archive serves FILE as the release archive master.zip; --archive-rate sends it at about
// BYTES per second, so that the updater's progress can be watched.
// Port 0 picks a free port; the line printed once listening names it.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keyed by login id in State::users; the login handler returns every field but the password.
struct User {
    std::string password, firstname, lastname, telephone;
};

// The value side of State::codes, keyed by the code string; id comes from State::nextId.
struct Code {
    long id;
    std::string status, createdAt, updatedAt;
};

// One instance is shared by reference with every handler. The auth and QR-code handlers hold mutex
// while using users, tokens, codes and nextId. The release fields are set during argument parsing,
// before the server starts, and are only read afterwards.
struct State {
    std::mutex mutex;
    std::map<std::string, User> users;
    std::set<std::string> tokens;
    std::map<std::string, Code> codes;
    long nextId = 1;
    std::string releaseTag = "1.0.0";
    // The archive's raw bytes; hasArchive tells an empty archive apart from none.
    std::string archive;
    bool hasArchive = false;
    long archiveRate = 0;  // bytes per second; 0 sends at full speed
};

// Formats as UTC with milliseconds: 1.5 seconds after the epoch gives "1970-01-01T00:00:01.500Z".
std::string timestamp(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

std::string now() {
    return timestamp(std::chrono::system_clock::now());
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Encodes one code point as UTF-8; for example, 0xFC becomes the bytes 0xC3 0xBC.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// The string value of the first member `key` anywhere in `json`; enough for the creation body.
std::optional<std::string> stringMember(const std::string& json, const std::string& key) {
    size_t pos = json.find(quote(key));
    if (pos == std::string::npos) {
        return std::nullopt;
    }
    // Skips the key and its two quotes, then blanks, to reach the colon.
    pos = json.find_first_not_of(" \t\r\n", pos + key.size() + 2);
    if (pos == std::string::npos || json[pos] != ':') {
        return std::nullopt;
    }
    pos = json.find_first_not_of(" \t\r\n", pos + 1);
    if (pos == std::string::npos || json[pos] != '"') {
        return std::nullopt;
    }
    std::string out;
    unsigned pendingHigh = 0;
    // Reads up to the closing quote; a value that runs off the end of the text yields nullopt.
    for (++pos; pos < json.size(); ++pos) {
        const char c = json[pos];
        if (c == '"') {
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= json.size()) {
            break;
        }
        switch (json[pos]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                // Needs four hex digits after the u, and at least one character after them.
                if (pos + 4 >= json.size()) {
                    return std::nullopt;
                }
                const unsigned cp = unsigned(std::stoul(json.substr(pos + 1, 4), nullptr, 16));
                pos += 4;
                if (cp >= 0xd800 && cp < 0xdc00) {
                    pendingHigh = cp;
                } else if (cp >= 0xdc00 && cp < 0xe000 && pendingHigh != 0) {
                    appendUtf8(out, 0x10000 + ((pendingHigh - 0xd800) << 10) + (cp - 0xdc00));
                    pendingHigh = 0;
                } else {
                    appendUtf8(out, cp);
                }
                break;
            }
            default:
                out += json[pos];
        }
    }
    return std::nullopt;
}

// getline drops a trailing empty field, so one is added back. "a:b:" gives "a", "b", "", and an
// empty string gives no parts.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) {
        parts.push_back(part);
    }
    if (!s.empty() && s.back() == sep) {
        parts.emplace_back();
    }
    return parts;
}

// Exactly five fields are required, so a password cannot contain a colon. A later entry with the
// same id replaces the earlier one.
bool addUser(State& state, const std::string& entry) {
    const auto f = split(entry, ':');
    if (f.size() != 5 || f[0].empty()) {
        std::cerr << "standin: a user is id:password:firstname:lastname:telephone\n";
        return false;
    }
    state.users[f[0]] = {f[1], f[2], f[3], f[4]};
    return true;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Knows every code of a QR-code file; every third open one counts as used a few days ago, so
// that the dashboard's synchronisation has something to do.
void seedCodes(State& state, const std::string& text) {
    // Uses fields 0 (code), 2 (created), 3 (updated) and 4 (status); the first line is always
    // skipped as the header.
    std::istringstream in(text);
    std::string line;
    bool header = true;
    int open = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (header || line.empty()) {
            header = false;
            continue;
        }
        const auto f = split(line, ';');
        if (f.size() < 5 || f[0].empty()) {
            continue;
        }
        Code code{state.nextId++, f[4], f[2], f[2]};
        // open counts only "gültig" rows because of the short circuit. The third such row becomes
        // used 3 days ago, the sixth 6 days ago, and so on, modulo 20 days.
        if (f[4] == "gültig" && ++open % 3 == 0) {
            code.status = "verwendet";
            code.updatedAt =
                timestamp(std::chrono::system_clock::now() - std::chrono::hours(24 * (open % 20)));
        } else if (f[3] != "kein Aktualisierungsdatum" && !f[3].empty()) {
            code.updatedAt = f[3];
        }
        // A repeated code replaces the earlier row but still uses up an id.
        state.codes[f[0]] = code;
    }
}

std::string error(int status, const std::string& name, const std::string& message) {
    return "{\"data\": null, \"error\": {\"status\": " + std::to_string(status) +
           ", \"name\": " + quote(name) + ", \"message\": " + quote(message) +
           ", \"details\": {}}}";
}

std::string codeJson(const std::string& uuid, const Code& c) {
    return "{\"data\": {\"id\": " + std::to_string(c.id) +
           ", \"attributes\": {\"QRCode\": " + quote(uuid) + ", \"Status\": " + quote(c.status) +
           ", \"createdAt\": " + quote(c.createdAt) + ", \"updatedAt\": " + quote(c.updatedAt) +
           "}}, \"meta\": {}}";
}

// 32 random bytes as 64 lowercase hex characters; buf holds two digits and the terminator.
std::string newToken() {
    std::random_device random;
    std::string token;
    char buf[3];
    for (int i = 0; i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", random() & 0xff);
        token += buf;
    }
    return token;
}

// The header must begin exactly with "Bearer ". Tokens are never removed, so every token issued
// stays valid until exit.
bool authorised(State& state, const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return auth.rfind(prefix, 0) == 0 && state.tokens.count(auth.substr(prefix.size())) > 0;
}

void reply(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
    State state;
    int port = 8765;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without a value falls through to the unknown-argument error.
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue) {
            port = std::stoi(argv[++i]);
        } else if (arg == "--user" && hasValue) {
            if (!addUser(state, argv[++i])) {
                return 2;
            }
        } else if ((arg == "--users" || arg == "--qrcodes" || arg == "--archive") && hasValue) {
            const std::string path = argv[++i];
            const auto text = readFile(path);
            if (!text) {
                std::cerr << "standin: cannot read " << path << "\n";
                return 2;
            }
            if (arg == "--users") {
                for (const auto& line : split(*text, '\n')) {
                    const std::string l = !line.empty() && line.back() == '\r'
                                              ? line.substr(0, line.size() - 1)
                                              : line;
                    if (!l.empty() && l[0] != '#' && !addUser(state, l)) {
                        return 2;
                    }
                }
            } else if (arg == "--qrcodes") {
                seedCodes(state, *text);
            } else {
                state.archive = *text;
                state.hasArchive = true;
            }
        } else if (arg == "--release-tag" && hasValue) {
            state.releaseTag = argv[++i];
        } else if (arg == "--archive-rate" && hasValue) {
            state.archiveRate = std::stol(argv[++i]);
        } else if (i == 1 && arg.find_first_not_of("0123456789") == std::string::npos) {
            port = std::stoi(arg);
        } else {
            std::cerr << "standin: unknown argument " << arg << "\n";
            return 2;
        }
    }

    httplib::Server server;
    // Like a production web server: kept-alive connections serve many requests, and answers
    // go out without a Nagle delay.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);

    // Each successful login issues a new token and keeps all earlier ones.
    server.Post("/api/auth/local", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        const auto it = state.users.find(req.get_param_value("identifier"));
        if (it == state.users.end() || it->second.password != req.get_param_value("password")) {
            reply(res, 400, error(400, "ValidationError", "Invalid identifier or password"));
            return;
        }
        const std::string token = newToken();
        state.tokens.insert(token);
        const User& u = it->second;
        reply(res, 200,
              "{\"jwt\": " + quote(token) + ", \"user\": {\"username\": " + quote(it->first) +
                  ", \"firstname\": " + quote(u.firstname) + ", \"lastname\": " +
                  quote(u.lastname) + ", \"telephone\": " + quote(u.telephone) + "}}");
    });

    server.Post("/api/qr-codes", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        if (!authorised(state, req)) {
            reply(res, 401, error(401, "UnauthorizedError", "Missing or invalid credentials"));
            return;
        }
        const auto uuid = stringMember(req.body, "QRCode");
        const auto status = stringMember(req.body, "Status");
        if (!uuid || uuid->empty() || !status) {
            reply(res, 400, error(400, "ValidationError", "QRCode and Status are required"));
            return;
        }
        // A code that already exists is refused with 400 rather than overwritten.
        if (state.codes.count(*uuid) > 0) {
            reply(res, 400, error(400, "ValidationError", "This attribute must be unique"));
            return;
        }
        const std::string t = now();
        // A new code gets the same time for createdAt and updatedAt.
        const Code& code = state.codes[*uuid] = Code{state.nextId++, *status, t, t};
        reply(res, 200, codeJson(*uuid, code));
    });

    server.Get("/api/qr-codes/find-by-qrcode/(.+)", [&](const httplib::Request& req,
                                                        httplib::Response& res) {
        std::lock_guard lock(state.mutex);
        if (!authorised(state, req)) {
            reply(res, 401, error(401, "UnauthorizedError", "Missing or invalid credentials"));
            return;
        }
        // matches[1] is the capture from the route pattern, that is, everything after
        // find-by-qrcode/.
        const auto it = state.codes.find(req.matches[1]);
        if (it == state.codes.end()) {
            reply(res, 404, error(404, "NotFoundError", "QR code not found"));
            return;
        }
        reply(res, 200, codeJson(it->first, it->second));
    });

    // The latest-release answer needs no token and carries only the tag as both tag_name and name.
    server.Get("/api/v1/repos/Dunmo/zelvar_dashboard_release/releases/latest",
               [&](const httplib::Request&, httplib::Response& res) {
                   reply(res, 200,
                         "{\"tag_name\": " + quote(state.releaseTag) +
                             ", \"name\": " + quote(state.releaseTag) + "}");
               });

    server.Get("/Dunmo/zelvar_dashboard_release/archive/master.zip",
               [&](const httplib::Request&, httplib::Response& res) {
                   if (!state.hasArchive) {
                       res.status = 404;
                       res.set_content("Not found.", "text/plain");
                       return;
                   }
                   if (state.archiveRate <= 0) {
                       res.set_content(state.archive, "application/zip");
                       return;
                   }
                   // A tenth of a second's worth at a time.
                   const size_t piece = size_t(std::max(1L, state.archiveRate / 10));
                   // httplib calls the provider repeatedly with offset advanced by what was
                   // written, until the archive's full length is sent. Each call first waits 100
                   // ms.
                   res.set_content_provider(
                       state.archive.size(), "application/zip",
                       [&state, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                           std::this_thread::sleep_for(std::chrono::milliseconds(100));
                           sink.write(state.archive.data() + offset, std::min(length, piece));
                           return true;
                       });
               });

    if (port == 0) {
        // bind_to_any_port returns the chosen port, or −1 on failure, which the check below
        // catches.
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "standin: cannot listen on 127.0.0.1\n";
        return 1;
    }
    // Printed only after binding, so the port is known; endl flushes the line at once for whoever
    // reads the output.
    std::cout << "Stand-in web API and release server listening on http://127.0.0.1:" << port
              << std::endl;
    // Blocks serving requests until the server stops.
    return server.listen_after_bind() ? 0 : 1;
}
