// mkfw: packs a raw image body into a carried image file (.fw).
//   mkfw -o OUT.fw --body BODY [--ver N] [--date N] [--mem-addr N] [--flag N] [--stretch N]
// Numbers take C syntax (0x... for hexadecimal). Bad input exits with status 2 and no output file.
#include <cstdlib>
#include <iostream>
#include <string>

#include "FwImage.h"

using namespace kesi::tools;

namespace {

int usage(const std::string& why) {
    std::cerr << "mkfw: " << why << "\n"
              << "usage: mkfw -o OUT.fw --body BODY [--ver N] [--date N] [--mem-addr N] [--flag N] [--stretch N]\n";
    return 2;
}

bool number(const std::string& s, uint32_t& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end || v > 0xFFFFFFFFull || s[0] == '-') return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, body;
    ImageFields fields;
    uint32_t stretch = 0;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return usage("option " + opt + " needs a value");
        std::string val = argv[++i];
        bool ok = true;
        if (opt == "-o") out = val;
        else if (opt == "--body") body = val;
        else if (opt == "--ver") ok = number(val, fields.verNum);
        else if (opt == "--date") ok = number(val, fields.verDate);
        else if (opt == "--mem-addr") ok = number(val, fields.memAddr);
        else if (opt == "--flag") ok = number(val, fields.flag);
        else if (opt == "--stretch") ok = number(val, stretch) && stretch != 0;
        else return usage("unknown option " + opt);
        if (!ok) return usage("bad number '" + val + "' for " + opt);
    }
    if (out.empty() || body.empty()) return usage("-o and --body are required");
    try {
        writeFileAtomic(out, packImage(readFile(body), fields, stretch));
    } catch (const ImageError& e) {
        std::cerr << "mkfw: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
