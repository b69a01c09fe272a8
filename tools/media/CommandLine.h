// The command line as both tools read it: the same --version, and the same
// answers to --help, --version and a mistake.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace render {

// Adds --version, which prints "<tool> (Zyn Glintcast) <release>".
void AddVersionFlag(CLI::App& app, const std::string& tool);

// Parses the arguments. --help and --version print their text and answer 0;
// a mistake goes to `fail` as one line ending in "(see --help)", with code 2,
// and `fail`'s answer is the answer. No answer: the tool goes on.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv,
                                    int (*fail)(const std::string& message, int code));

}  // namespace render
