/*
 * Turns control change messages into parameter settings and keeps the table that links the two, in
 * memory and as JSON. learn() arms a name, handle() binds it to the next controller that moves and
 * looks up the value to send, and load() and save() carry the table between runs. bind() is the
 * one place that adds to the table, and it keeps both sides unique: one controller per parameter
 * and one parameter per controller. The parameter list is held by reference, so it must outlive
 * this object.
 */
#include "tools/ffgl-play/MidiBindings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace play {

// An option parameter without values is refused because MapValue() would have no entry to pick and
// would treat it as a plain number.
bool MidiBindings::Bindable(const render::ParamInfo& p) {
    if (p.isText()) return false;
    if (p.isOption()) return !p.optionValues.empty();
    return p.type != ffgl::FF_TYPE_EVENT;
}

float MidiBindings::MapValue(const render::ParamInfo& p, int cc) {
    cc = std::clamp(cc, 0, 127);
    if (p.isOption() && !p.optionValues.empty()) {
        // Equal bands of the controller's travel, one per option.
        const size_t n = p.optionValues.size();
        // With three options, cc 42 gives 126 / 128 = 0, cc 43 gives 129 / 128 = 1 and cc 127
        // gives 381 / 128 = 2, so the top of the travel reaches the last option.
        const size_t index = std::min(n - 1, static_cast<size_t>(cc) * n / 128);
        return p.optionValues[index];
    }
    if (p.type == ffgl::FF_TYPE_BOOLEAN) return cc >= 64 ? 1.0f : 0.0f;
    const float lo = p.hasRange ? p.min : 0.0f, hi = p.hasRange ? p.max : 1.0f;
    if (cc == 127) return hi;  // the ends exactly, without rounding
    // For a range of 0 to 10, cc 64 gives 10 * 64 / 127, about 5.04; there is no controller value
    // that lands exactly on the middle.
    return lo + (hi - lo) * (static_cast<float>(cc) / 127.0f);
}

// The match is exact, including case. The pointer leads into the caller's list and holds only as
// long as that list is not changed.
const render::ParamInfo* MidiBindings::param(const std::string& name) const {
    for (const render::ParamInfo& p : params_)
        if (p.name == name) return &p;
    return nullptr;
}

bool MidiBindings::learn(const std::string& name) {
    if (name.empty()) {
        armed_.clear();
        return true;
    }
    const render::ParamInfo* p = param(name);
    // A refused name leaves an earlier arming in place; only the empty name clears it.
    if (!p || !Bindable(*p)) return false;
    armed_ = name;
    return true;
}

// Removes any entry that shares the name or the controller before adding the new one, so a
// repeated pair replaces the old one. `name` must not refer to a string inside bindings_, since
// the erase moves those entries.
void MidiBindings::bind(const std::string& name, int channel, int controller) {
    bindings_.erase(std::remove_if(bindings_.begin(), bindings_.end(),
                                   [&](const MidiBinding& b) {
                                       return b.param == name ||
                                              (b.channel == channel && b.controller == controller);
                                   }),
                    bindings_.end());
    bindings_.push_back(MidiBinding{name, channel, controller});
}

std::optional<render::ParamSetting> MidiBindings::handle(const uint8_t* msg, size_t size, bool* bound) {
    if (bound) *bound = false;
    // Control change: status 0xB0 | channel, controller, value (7 bits each).
    if (!msg || size < 3 || (msg[0] & 0xF0) != 0xB0 || (msg[1] & 0x80) || (msg[2] & 0x80)) return std::nullopt;
    // The low four bits count channels from 0, while bindings count from 1: status 0xB0 is channel
    // 1 and 0xBF is channel 16.
    const int channel = (msg[0] & 0x0F) + 1, controller = msg[1], value = msg[2];
    // Binding comes before the lookup below, so the message that makes the binding also moves the
    // parameter. armed_ is cleared after bind() because bind() reads the name by reference.
    if (!armed_.empty()) {
        bind(armed_, channel, controller);
        armed_.clear();
        if (bound) *bound = true;
    }
    // At most one entry can match, as bind() keeps controllers unique, so the first hit settles
    // the answer.
    for (const MidiBinding& b : bindings_) {
        if (b.channel != channel || b.controller != controller) continue;
        const render::ParamInfo* p = param(b.param);
        if (!p) return std::nullopt;
        render::ParamSetting s;
        s.index = p->index;
        s.value = MapValue(*p, value);
        return s;
    }
    return std::nullopt;
}

const MidiBinding* MidiBindings::find(const std::string& name) const {
    for (const MidiBinding& b : bindings_)
        if (b.param == name) return &b;
    return nullptr;
}

std::string MidiBindings::Describe(const MidiBinding& b) {
    return "ch " + std::to_string(b.channel) + " CC " + std::to_string(b.controller);
}

bool MidiBindings::save(const std::string& path, std::string* error) const {
    if (!unloaded_.empty() && unloaded_ == path) {
        if (error) *error = "the MIDI map '" + path + "' could not be loaded; it is left as it is and new bindings are not saved";
        return false;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const MidiBinding& b : bindings_)
        list.push_back({{"parameter", b.param}, {"channel", b.channel}, {"controller", b.controller}});
    // Entries for parameters this module lacks go back into the file, except where a current
    // binding uses the same controller; writing both would put one controller in the file twice.
    for (const MidiBinding& f : foreign_) {
        const bool taken = std::any_of(bindings_.begin(), bindings_.end(), [&](const MidiBinding& b) {
            return b.channel == f.channel && b.controller == f.controller;
        });
        if (!taken) list.push_back({{"parameter", f.param}, {"channel", f.channel}, {"controller", f.controller}});
    }
    const nlohmann::json doc = {{"bindings", list}};
    // The temporary file sits beside the target so that the rename stays on one file system and a
    // failed write leaves the old map whole.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << "\n";
        // Closing first flushes the buffer, so a late failure such as a full disk shows in the
        // stream state tested next.
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            if (error) *error = "cannot write the MIDI map '" + path + "'";
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // errno is copied first because std::remove() may overwrite it before the message is
        // built.
        const int e = errno;
        std::remove(tmp.c_str());
        if (error) *error = "cannot write the MIDI map '" + path + "': " + std::strerror(e);
        return false;
    }
    return true;
}

bool MidiBindings::load(const std::string& path, std::string* warning) {
    if (warning) warning->clear();
    // A file that cannot be read or understood is the user's to mend: it is
    // never saved over. Set here and cleared once the file has loaded.
    unloaded_ = path;
    struct stat st {};
    // Only a file that does not exist counts as a new map. Other failures, such as a folder
    // without access, go on to the open below and are reported there.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        unloaded_.clear();
        return true;  // a new map, written on the first binding
    }
    std::ifstream in(path, std::ios::binary);
    // Opening a directory as a stream can succeed on some systems, so the mode is checked too. st
    // starts zeroed, so a failed stat() does not look like a directory.
    if (!in || S_ISDIR(st.st_mode)) {
        if (warning) *warning = "cannot read the MIDI map '" + path + "'; ignored";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    const auto malformed = [&](const std::string& why) {
        if (warning) *warning = "the MIDI map '" + path + "' is malformed (" + why + "); ignored";
        return false;
    };
    if (doc.is_discarded()) return malformed("not JSON");
    // The order matters: indexing a const JSON object with a key it lacks is undefined, so
    // contains() has to come first.
    if (!doc.is_object() || !doc.contains("bindings") || !doc["bindings"].is_array())
        return malformed("expected {\"bindings\": [...]}");

    std::vector<MidiBinding> loaded, foreign;
    std::vector<std::string> skipped;
    for (const nlohmann::json& e : doc["bindings"]) {
        const bool shaped = e.is_object() && e.contains("parameter") && e["parameter"].is_string() &&
                            e.contains("channel") && e["channel"].is_number_integer() &&
                            e.contains("controller") && e["controller"].is_number_integer();
        // One badly shaped entry rejects the whole file. Results gather in local lists until the
        // loop ends, so the current bindings are still untouched here.
        if (!shaped) return malformed("each binding needs \"parameter\", \"channel\" and \"controller\"");
        const std::string name = e["parameter"].get<std::string>();
        // Read as 64 bits so that the range check sees the real number; cut to 32 bits first,
        // 4294967297 would pass as channel 1.
        const long long channel = e["channel"].get<long long>(), controller = e["controller"].get<long long>();
        const render::ParamInfo* p = render::FindParam(params_, name);
        const bool inRange = channel >= 1 && channel <= 16 && controller >= 0 && controller <= 127;
        if (!p || !Bindable(*p) || !inRange) {
            // Only an unknown name with a valid controller is kept for save(). A known parameter
            // that cannot be bound, or an entry out of range, is dropped from the file at the next
            // save.
            if (!p && inRange) foreign.push_back(MidiBinding{name, static_cast<int>(channel), static_cast<int>(controller)});
            skipped.push_back(name);
            continue;
        }
        loaded.push_back(MidiBinding{p->name, static_cast<int>(channel), static_cast<int>(controller)});
    }
    unloaded_.clear();
    bindings_.clear();
    foreign_ = std::move(foreign);
    armed_.clear();
    // Going through bind() settles duplicates within the file: the later entry wins.
    for (const MidiBinding& b : loaded) bind(b.param, b.channel, b.controller);
    if (!skipped.empty() && warning) {
        // The names come from the file, of any length and number: the line
        // shows a few, each cut short.
        const size_t shown = 5, longest = 40;
        std::string names;
        for (size_t i = 0; i < skipped.size() && i < shown; ++i) {
            const std::string& n = skipped[i];
            names += (names.empty() ? "'" : ", '") + (n.size() > longest ? n.substr(0, longest) + "..." : n) + "'";
        }
        if (skipped.size() > shown) names += " and " + std::to_string(skipped.size() - shown) + " more";
        *warning = "the MIDI map '" + path + "' skips " + names +
                   ": unknown parameter, not one a controller can move, or channel/controller out of range";
    }
    return true;
}

}  // namespace play
