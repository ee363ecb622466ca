/*
 * Answers questions about the target's record layout from a text table that the firmware build
 * writes. The first query parses the whole file into a map, and later ones search that map. Member
 * offsets and type sizes share it: a size is stored under the key "sizeof(TYPE)", so one lookup
 * serves both.
 */
#include "FwOffsets.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kesi::test {

namespace {

const std::string kFile = std::string(KESI_FW_DIR) + "/fw_offsets.txt";

// Read once per process: every firmware test binary uses the one firmware build.
const std::map<std::string, uint32_t>& exported() {
    // If parsing throws, the static stays uninitialised and the next query tries the file again,
    // so every test that needs an offset reports the cause.
    static const std::map<std::string, uint32_t> table = [] {
        std::ifstream in(kFile);
        if (!in) throw std::runtime_error("cannot read " + kFile + ": the firmware build makes it (make firmware)");
        std::map<std::string, uint32_t> t;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string name;
            uint32_t value = 0;
            if (!(fields >> name >> value)) throw std::runtime_error(kFile + ": cannot read the line '" + line + "'");
            t[name] = value;
        }
        return t;
    }();
    return table;
}

uint32_t lookup(const std::string& name) {
    const auto& t = exported();
    auto it = t.find(name);
    if (it == t.end())
        throw std::out_of_range(name + " is not in " + kFile +
                                " (entries are added in tests/support/fw_offsets.arm.cpp)");
    return it->second;
}

}  // namespace

uint32_t fwOffset(const std::string& member) { return lookup(member); }
uint32_t fwSize(const std::string& type) { return lookup("sizeof(" + type + ")"); }

}  // namespace kesi::test
