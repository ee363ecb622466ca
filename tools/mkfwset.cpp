// mkfwset: writes a carried image set: one .fw file per image kind and regioninfo.txt.
//   mkfwset --out DIR [--if-empty] [--only bst,bld,...] [--small]
// The default set has the lengths, versions, dates, memory addresses and flags of the
// production set, with deterministic pseudo-random bodies and a real flattened device tree
// (compiled with dtc, version 17). --small keeps the headers' fields but uses short bodies,
// for quick test runs. --if-empty does nothing when DIR already holds a .fw file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FwImage.h"

using namespace kesi::tools;

namespace {

struct Kind {
    const char* code;
    uint32_t imgLen;
    uint32_t stretch;  // of the production set
    uint32_t smallLen;
    uint32_t memAddr;
    uint32_t flag;
    uint32_t verDate;
};

constexpr uint32_t kVerNum = 0x01010000;
constexpr Kind kKinds[] = {
    {"bst", 0x800, 4352, 0x800, 0xFFFF0000, 0, 0x005342F9},
    {"bld", 0x120CC, 76032, 0x20CC, 0x10000000, 0, 0x005342F9},
    {"sys", 0x506F40, 5273856, 0x26F40, 0xA0001000, 0x0506F400, 0x005342F9},
    {"rom", 0x19BD000, 26990848, 0x13000, 0, 0x19BD0000, 0x005332E5},
    {"dsp", 0x4D7000, 5077248, 0x17000, 0, 0x04D70000, 0x005332E5},
    {"lnx", 0x528F38, 5413120, 0x28F38, 0x1C608000, 0, 0x005332E5},
    {"dtb", 0x2DE0, 12544, 0x2DE0, 0x1C608000, 0, 0x005332E5},
    {"rfs", 0x1820000, 25299200, 0x20000, 0, 0, 0x005332E5},
};

const char* kRegionInfo =
    "# Load regions of the system software image, copied into the meta record on flash.\n"
    "# One \"NAME = VALUE\" per line (decimal or 0x hexadecimal); '#' starts a comment.\n"
    "# Names: Region0RoBase Region0RoLength Region0RwBase Region0RwLength Region5RoBase\n"
    "# Region5RoLength Region5RwBase Region5RwLength LinkerStubBase LinkerStubLength\n"
    "# DspBufBase DspBufLength. A name left out is 0.\n"
    "Region0RoBase    = 0xA0001000\n"
    "Region0RoLength  = 0x00470638\n"
    "Region0RwBase    = 0xA0497000\n"
    "Region0RwLength  = 0x00070B34\n"
    "Region5RoBase    = 0xA0471640\n"
    "Region5RoLength  = 0\n"
    "Region5RwBase    = 0xA0507B40\n"
    "Region5RwLength  = 0\n"
    "LinkerStubBase   = 0xA038CCB0\n"
    "LinkerStubLength = 0x48\n"
    "DspBufBase       = 0xA0472000\n"
    "DspBufLength     = 0x00024A78\n";

const char* kDeviceTree =
    "/dts-v1/;\n"
    "/ {\n"
    "    model = \"camera board\";\n"
    "    compatible = \"camera,board\";\n"
    "    #address-cells = <1>;\n"
    "    #size-cells = <1>;\n"
    "    chosen { bootargs = \"console=ttyS0 ubi.mtd=lnx root=ubi0:rootfs rootfstype=ubifs\"; };\n"
    "    memory@0 { device_type = \"memory\"; reg = <0x00000000 0x10000000>; };\n"
    "    cpus {\n"
    "        #address-cells = <1>;\n"
    "        #size-cells = <0>;\n"
    "        cpu@0 { device_type = \"cpu\"; compatible = \"arm,cortex-a9\"; reg = <0>; };\n"
    "    };\n"
    "    nand@e0001000 { compatible = \"camera,nand\"; reg = <0xe0001000 0x1000>; };\n"
    "    serial@e8005000 { compatible = \"ns16550a\"; reg = <0xe8005000 0x1000>; reg-shift = <2>; };\n"
    "};\n";

std::vector<uint8_t> pseudoRandomBody(const std::string& code, uint32_t len) {
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char c : code) x = (x ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    std::vector<uint8_t> body(len);
    for (uint32_t i = 0; i < len; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        uint64_t v = x * 0x2545F4914F6CDD1Dull;
        for (uint32_t b = 0; b < 8 && i + b < len; b++) body[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return body;
}

std::vector<uint8_t> deviceTreeBody(const std::string& dir, uint32_t len) {
    std::string dts = dir + "/.dtb-source.dts";
    std::string dtb = dir + "/.dtb-body.dtb";
    writeFileAtomic(dts, std::vector<uint8_t>(kDeviceTree, kDeviceTree + std::char_traits<char>::length(kDeviceTree)));
    std::string cmd = "dtc -q -I dts -O dtb -V 17 -S " + std::to_string(len) + " -o '" + dtb + "' '" + dts + "'";
    int rc = std::system(cmd.c_str());
    std::remove(dts.c_str());
    if (rc != 0) throw ImageError("dtc failed (is device-tree-compiler installed?)");
    std::vector<uint8_t> body = readFile(dtb);
    std::remove(dtb.c_str());
    if (body.size() != len)
        throw ImageError("dtc produced " + std::to_string(body.size()) + " bytes, not " + std::to_string(len));
    return body;
}

bool holdsFwFiles(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 3 && n.compare(n.size() - 3, 3, ".fw") == 0) found = true;
    }
    closedir(d);
    return found;
}

int usage(const std::string& why) {
    std::cerr << "mkfwset: " << why << "\nusage: mkfwset --out DIR [--if-empty] [--only bst,bld,...] [--small]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    bool ifEmpty = false, small = false;
    std::set<std::string> only;
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--out" && i + 1 < argc) out = argv[++i];
        else if (opt == "--if-empty") ifEmpty = true;
        else if (opt == "--small") small = true;
        else if (opt == "--only" && i + 1 < argc) {
            std::stringstream ss(argv[++i]);
            for (std::string c; std::getline(ss, c, ',');) only.insert(c);
        } else return usage("bad option " + opt);
    }
    if (out.empty()) return usage("--out is required");
    for (const auto& c : only) {
        bool known = false;
        for (const Kind& k : kKinds) known |= c == k.code;
        if (!known) return usage("unknown image kind " + c);
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::cerr << "mkfwset: cannot create " << out << ": " << ec.message() << "\n";
        return 2;
    }
    if (ifEmpty && holdsFwFiles(out)) return 0;
    try {
        for (const Kind& k : kKinds) {
            if (!only.empty() && !only.count(k.code)) continue;
            uint32_t len = small ? k.smallLen : k.imgLen;
            std::vector<uint8_t> body = std::string(k.code) == "dtb" ? deviceTreeBody(out, len) : pseudoRandomBody(k.code, len);
            ImageFields f{kVerNum, k.verDate, k.memAddr, k.flag};
            writeFileAtomic(out + "/" + k.code + ".fw", packImage(body, f, small ? 0 : k.stretch));
        }
        writeFileAtomic(out + "/regioninfo.txt",
                        std::vector<uint8_t>(kRegionInfo, kRegionInfo + std::char_traits<char>::length(kRegionInfo)));
    } catch (const ImageError& e) {
        std::cerr << "mkfwset: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
