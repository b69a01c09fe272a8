/*
 * Writes parameter descriptions as tab-separated lines and reads them back. The two directions
 * depend on each other: the writer keeps separators out of the texts and options in whole pairs,
 * and the reader finds fields purely by position and count.
 */
#include "bridges/frei0r/ParamTable.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace frei0rbridge {
namespace {

std::string Num(double v) {
    char buf[40];
    // Nine significant digits bring a float back exactly: 0.1f is written as 0.100000001 and
    // parses to the same float.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// A name without the separators of the table.
std::string Clean(std::string s) {
    // A tab left in a name would shift the fields after it, and a newline would split the record.
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

std::string ParamTableText(const std::vector<host::ParamDesc>& params) {
    std::string out;
    for (const host::ParamDesc& p : params) {
        const char kind = p.kind == host::ParamDesc::Kind::Number   ? 'N'
                          : p.kind == host::ParamDesc::Kind::Switch ? 'S'
                          : p.kind == host::ParamDesc::Kind::Option ? 'O'
                                                                    : 'T';
        out += std::to_string(p.index) + '\t' + kind + '\t' + std::to_string(p.type) + '\t' + Clean(p.name) + '\t' +
               Clean(p.displayName) + '\t' + Num(p.min) + '\t' + Num(p.max) + '\t' + Num(p.defaultValue) + '\t' +
               Clean(p.defaultText);
        // Stops at the shorter list, so a name never goes out without its value.
        for (size_t i = 0; i < p.options.size() && i < p.optionValues.size(); ++i)
            out += '\t' + Clean(p.options[i]) + '\t' + Num(p.optionValues[i]);
        out += '\n';
    }
    return out;
}

std::vector<host::ParamDesc> ParseParamTable(const std::string& text) {
    std::vector<host::ParamDesc> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        size_t start = 0;
        // Empty fields are kept, so positions hold: "a\t\tb" gives three fields.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(line.substr(start, tab - start));
        f.push_back(line.substr(start));
        // Nine fixed fields plus two per option: three options make 15 fields, while 12 fields
        // mean a broken pair and the line is dropped.
        if (f.size() < 9 || f[1].size() != 1 || (f.size() - 9) % 2 != 0) continue;
        host::ParamDesc p;
        p.index = static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 10));
        switch (f[1][0]) {
            case 'N': p.kind = host::ParamDesc::Kind::Number; break;
            case 'S': p.kind = host::ParamDesc::Kind::Switch; break;
            case 'O': p.kind = host::ParamDesc::Kind::Option; break;
            case 'T': p.kind = host::ParamDesc::Kind::Text; break;
            // Continues the loop over lines, so a parameter of unknown kind is never added.
            default: continue;
        }
        p.type = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
        p.name = f[3];
        p.displayName = f[4];
        p.min = std::strtof(f[5].c_str(), nullptr);
        p.max = std::strtof(f[6].c_str(), nullptr);
        // The table has no field for this flag; min and max are written for every parameter.
        p.hasRange = true;
        p.defaultValue = std::strtof(f[7].c_str(), nullptr);
        p.defaultText = f[8];
        for (size_t i = 9; i + 1 < f.size(); i += 2) {
            p.options.push_back(f[i]);
            p.optionValues.push_back(std::strtof(f[i + 1].c_str(), nullptr));
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace frei0rbridge
