// ffgl-frei0r-kdenlive [--summaries=FILE.tsv] MODULE NAME OUT.xml [OUT.h]:
// writes the Kdenlive effect description of the frei0r bridge NAME.so hosting
// the FFGL module MODULE, with each parameter's one-line description from
// FILE.tsv (lines "Name<TAB>description"), and, with OUT.h, the module's
// parameter table for the bridge to compile in (kBuiltParams; see
// ParamTable.h).
#include "bridges/frei0r/KdenliveEffect.h"
#include "bridges/frei0r/ParamTable.h"
#include "host/ParamMap.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Exits with 2 for a wrong argument count, 1 when a file or the module fails, 0 on success. The
// module is opened before either output file, so a module that does not load leaves existing
// outputs untouched.
int main(int argc, char** argv) {
    // --summaries=FILE: the parameters' one-line descriptions.
    frei0rbridge::Summaries summaries;
    const std::string option = "--summaries=";
    // rfind from position 0 can match only at the start, so this is a prefix test; the option
    // counts only as the first argument.
    if (argc > 1 && std::string(argv[1]).rfind(option, 0) == 0) {
        const std::string path = std::string(argv[1]).substr(option.size());
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        // Reading through streambuf iterators leaves the stream's flags alone, so a false `in`
        // here means the open failed, not that the end was reached.
        if (!in || !frei0rbridge::ReadSummaries(text, summaries, &error)) {
            std::fprintf(stderr, "ffgl-frei0r-kdenlive: %s: %s\n", path.c_str(), in ? error.c_str() : "cannot read it");
            return 1;
        }
        // Drops the option so that the module is argv[1] either way: with the option and three
        // operands, argc goes from 5 to 4.
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: ffgl-frei0r-kdenlive [--summaries=FILE.tsv] FFGL_MODULE FREI0R_NAME OUT.xml [OUT.h]\n");
        return 2;
    }
    host::Module module;
    std::vector<host::ParamDesc> params;
    std::string error;
    if (!host::OpenModule(module, argv[1], params, &error)) {
        std::fprintf(stderr, "ffgl-frei0r-kdenlive: %s\n", error.c_str());
        return 1;
    }
    frei0rbridge::EffectText text;
    text.frei0rName = argv[2];
    text.title = module.pluginName();
    if (text.title.empty()) text.title = text.frei0rName;
    // Both the struct and its strings may be null; the text is copied here, while the module is
    // still initialised.
    if (const ffgl::PluginExtendedInfoStruct* ext = module.extendedInfo()) {
        if (ext->Description) text.description = ext->Description;
        if (ext->About) text.author = ext->About;
    }
    if (text.description.empty()) text.description = text.title + ", an FFGL effect";
    if (text.author.empty()) text.author = text.title;
    module.deinitialise();
    std::ofstream out(argv[3], std::ios::binary);
    out << frei0rbridge::KdenliveEffectXml(text, params, summaries);
    if (!out) {
        std::fprintf(stderr, "ffgl-frei0r-kdenlive: cannot write %s\n", argv[3]);
        return 1;
    }
    if (argc == 5) {
        std::ofstream header(argv[4], std::ios::binary);
        // The raw string takes the table's tabs, newlines, quotes and backslashes unescaped; only
        // the sequence )zynparams" would end it early.
        header << "// Made by ffgl-frei0r-kdenlive from " << argv[1] << ".\n#pragma once\n"
               << "static const char kBuiltParams[] = R\"zynparams(" << frei0rbridge::ParamTableText(params)
               << ")zynparams\";\n";
        // On this failure the XML written above stays in place.
        if (!header) {
            std::fprintf(stderr, "ffgl-frei0r-kdenlive: cannot write %s\n", argv[4]);
            return 1;
        }
    }
    return 0;
}
