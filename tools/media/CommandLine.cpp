/*
 * Adds the version option and parses a command line, turning CLI11's exceptions into an exit code,
 * or into no answer when the tool should go on.
 */
#include "tools/media/CommandLine.h"

#include "ZynVersion.h"

#include <cstdio>

namespace render {

void AddVersionFlag(CLI::App& app, const std::string& tool) {
    app.set_version_flag("--version", tool + " (Zyn Glintcast) " + ZYN_VERSION, "print the version and exit");
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv,
                                    int (*fail)(const std::string& message, int code)) {
    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // Messages may span lines; joined up, the error stays a single line.
        for (char& c : what)
            if (c == '\n') c = ' ';
        return fail(what + " (see --help)", 2);
    }
    return std::nullopt;
}

}  // namespace render
