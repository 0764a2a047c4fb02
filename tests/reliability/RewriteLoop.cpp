// Rewrites the settings file or the shunt register over and over, each time with the other
// of two values, until it is killed. The crash-safety test starts it and kills it at a
// random moment.
//   tess_rewrite_loop settings|register FOLDER
#include "settings/SettingsFile.h"
#include "settings/ShuntRegister.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

Result<void> rewrite(bool settings, const QString& folder, bool second) {
    return settings ? SettingsFile::StoreCalShuntVoltage(folder, second ? 0.830527 : 0.8)
                    : ShuntRegister::RewriteRegisterHeader(folder, second ? 8.2f : 7.9f);
}

bool holdsSecond(bool settings, const QString& folder) {
    if (settings)
        return SettingsFile::startupRead(folder).voltage == 0.830527;
    return ShuntRegister::read(folder).headerCurrent() == 8.2f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "settings") != 0 && std::strcmp(argv[1], "register") != 0)) {
        std::fprintf(stderr, "usage: %s settings|register FOLDER\n", argv[0]);
        return 2;
    }
    const bool settings = std::strcmp(argv[1], "settings") == 0;
    const QString folder = QString::fromLocal8Bit(argv[2]);
    bool second = !holdsSecond(settings, folder);
    // From here on every moment is one inside the loop of rewrites.
    std::puts("rewriting");
    std::fflush(stdout);
    for (;;) {
        if (const Result<void> r = rewrite(settings, folder, second); !r) {
            std::fprintf(stderr, "%s\n", qPrintable(r.why()));
            return 1;
        }
        second = !second;
    }
}
