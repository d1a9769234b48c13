// Any bytes as config.ini: parsing either fails with IniError or yields a file whose values can
// all be read and whose written form reads back to the same written form.
#include "core/ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void readEverything(const core::IniFile& ini, const QByteArray& written) {
    // The keys come from the written form: a line "key = value" that is not a continuation.
    QString section;
    for (const QString& line : QString::fromLocal8Bit(written).split(QStringLiteral("\r\n"))) {
        if (line.startsWith(u'[') && line.endsWith(u']') &&
            ini.hasSection(line.sliced(1, line.size() - 2))) {
            section = line.sliced(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1String(" = "));
        if (eq <= 0 || line.startsWith(u'\t')) {
            continue;
        }
        const QString key = line.first(eq);
        if (!ini.hasOption(section, key)) {
            std::abort();
        }
        try {
            const QString value = ini.get(section, key);
            if (ini.value(section, key) != value) {
                std::abort();
            }
        } catch (const core::IniError&) {
        }
        try {
            ini.getBool(section, key);
        } catch (const core::IniError&) {
        }
        try {
            ini.getInt(section, key);
        } catch (const core::IniError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    core::IniFile ini;
    try {
        ini = core::IniFile::parse(text);
    } catch (const core::IniError&) {
        return 0;
    }
    const QByteArray written = ini.serialize();
    readEverything(ini, written);
    if (core::IniFile::parse(written).serialize() != written) {
        std::abort();
    }
    return 0;
}
