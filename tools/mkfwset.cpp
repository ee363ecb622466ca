// mkfwset: writes a carried image set: one .fw file per image kind and regioninfo.txt.
//   mkfwset --out DIR [--if-empty] [--only bst,bld,...] [--small]
// The default set has the lengths, versions, dates, memory addresses and flags of the
// production set, with deterministic pseudo-random bodies and a real flattened device tree
// (compiled with dtc, version 17). --small keeps the headers' fields but uses short bodies,
// for quick test runs. --if-empty does nothing when DIR already holds a .fw file. Bad input exits
// with status 2, a write that fails with status 1; both leave the set's files as they were.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FwImage.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "ToolOptions.h"

using namespace kesi::tools;
namespace hostio = kesi::hostio;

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

// The directories of --out that a run makes, outermost first. A run that does not write its set
// removes them again, on an error and when a signal ends it; nothing but the set's temporary
// files is ever in them.
class MadeDirectories {
public:
    explicit MadeDirectories(const std::string& dir) {
        std::filesystem::path p = std::filesystem::absolute(dir).lexically_normal();
        if (p.filename().empty()) p = p.parent_path();  // "out/"
        std::vector<std::filesystem::path> missing;
        std::error_code ec;
        for (; !std::filesystem::exists(std::filesystem::symlink_status(p, ec)); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!std::filesystem::create_directory(*it, ec) || ec)
                throw hostio::FileError(dir + ": cannot make the directory: " +
                                        (ec ? ec.message() : it->string() + " appeared meanwhile"));
            made_.push_back(*it);
            guards_.emplace_back(it->string(), hostio::MadePath::Kind::Directory);
        }
    }
    ~MadeDirectories() {
        std::error_code ec;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) std::filesystem::remove(*it, ec);
    }
    MadeDirectories(const MadeDirectories&) = delete;
    MadeDirectories& operator=(const MadeDirectories&) = delete;
    // The set is written: the directories stay.
    void keep() {
        made_.clear();
        guards_.clear();
    }

private:
    std::vector<std::filesystem::path> made_;
    std::vector<hostio::MadePath> guards_;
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

// The flattened device tree, version 17, padded to `len` bytes. dtc runs without a shell, so no
// path reaches one.
std::vector<uint8_t> deviceTreeBody(uint32_t len) {
    // dtc's input and output, removed with the directory, on a signal too.
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) throw ImageError("no directory for dtc's scratch files: " + ec.message());
    const hostio::PrivateDirectory scratch(tmp, "mkfwset");
    std::string dts = (scratch.path() / "source.dts").string();
    std::string dtb = (scratch.path() / "body.dtb").string();
    hostio::writeText(dts, kDeviceTree);
    std::string size = std::to_string(len);
    const char* args[] = {"dtc", "-q", "-I",         "dts", "-O",        "dtb",       "-V",
                          "17",  "-S", size.c_str(), "-o",  dtb.c_str(), dts.c_str(), nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, "dtc", nullptr, nullptr, const_cast<char* const*>(args), environ);
    if (err)
        throw ImageError("cannot run dtc: " + std::string(std::strerror(err)) +
                         " (is device-tree-compiler installed?)");
    hostio::addChild(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    hostio::removeChild(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ImageError("dtc failed on the device tree source");
    std::vector<uint8_t> body = hostio::readFile(dtb);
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

}  // namespace

int main(int argc, char** argv) {
    hostio::installCleanup();

    std::string out;
    bool ifEmpty = false, small = false;
    std::vector<std::string> onlyLists, only;
    CLI::App app{"Writes a carried image set: one .fw file per image kind and regioninfo.txt.", "mkfwset"};
    app.add_option("--out", out, "the set's directory, created when missing; its files of the set are replaced")
        ->required()
        ->type_name("DIR")
        ->check(pathValue())
        ->check(outputDirectory());
    app.add_flag("--if-empty", ifEmpty, "do nothing when DIR already holds a .fw file");
    // Split here, not by CLI11, which drops the empty kind of "bst,,sys".
    app.add_option("--only", onlyLists, "write only these kinds (default: all)")
        ->type_name("CODE,...")
        ->allow_extra_args(false);
    app.add_flag("--small", small, "short bodies, the production set's header fields, for quick test runs");
    std::string codes;
    for (const Kind& k : kKinds) codes += std::string(codes.empty() ? "" : ",") + k.code;
    app.footer("Kinds: " + codes +
               ". Status 2 on bad input, 1 when a file of the set cannot be written; either leaves the set's files as "
               "they were.");
    // The list as a whole: every code known, none twice, none empty.
    app.callback([&] {
        for (const std::string& list : onlyLists)
            for (size_t from = 0;;) {
                const size_t comma = list.find(',', from);
                only.push_back(list.substr(from, comma - from));
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
        std::set<std::string> seen;
        for (const auto& c : only) {
            if (c.empty()) throw CLI::ValidationError("--only", "an empty image kind: expected CODE,...");
            bool known = false;
            for (const Kind& k : kKinds) known |= c == k.code;
            // The firmware carries a pba.fw found in its directory, but the production set has none.
            if (c == "pba")
                throw CLI::ValidationError("--only",
                                           "image kind 'pba' (the SD firmware update code) is not in the "
                                           "production set, so mkfwset writes none: pack one with mkfw");
            if (!known) throw CLI::ValidationError("--only", "unknown image kind '" + c + "' (kinds: " + codes + ")");
            if (!seen.insert(c).second) throw CLI::ValidationError("--only", "image kind '" + c + "' named twice");
        }
    });
    if (auto status = parseCommandLine(app, argc, argv)) return *status;

    std::vector<const Kind*> kinds;
    for (const Kind& k : kKinds)
        if (only.empty() || std::find(only.begin(), only.end(), k.code) != only.end()) kinds.push_back(&k);
    std::vector<std::string> paths;
    for (const Kind* k : kinds) paths.push_back(out + "/" + k->code + ".fw");
    paths.push_back(out + "/regioninfo.txt");
    std::optional<MadeDirectories> made;
    std::optional<hostio::OutputSet> set;
    try {
        made.emplace(out);
        if (ifEmpty && holdsFwFiles(out)) return 0;
        // Every file of the set checked, and its temporary file made, before the set is built.
        set.emplace(paths);
    } catch (const hostio::FileError& e) {
        std::cerr << "mkfwset: --out: " << e.what() << "\n";
        return kBadInput;
    }

    std::vector<std::vector<uint8_t>> files;
    try {
        // The whole set is built in memory first, then written as one: no partial set on failure.
        for (const Kind* k : kinds) {
            uint32_t len = small ? k->smallLen : k->imgLen;
            std::vector<uint8_t> body =
                std::string(k->code) == "dtb" ? deviceTreeBody(len) : pseudoRandomBody(k->code, len);
            ImageFields f{kVerNum, k->verDate, k->memAddr, k->flag};
            files.push_back(packImage(body, f, small ? 0 : k->stretch));
        }
        files.emplace_back(kRegionInfo, kRegionInfo + std::char_traits<char>::length(kRegionInfo));
    } catch (const ImageError& e) {
        std::cerr << "mkfwset: " << e.what() << "\n";
        return kBadInput;
    } catch (const hostio::FileError& e) {
        std::cerr << "mkfwset: " << e.what() << "\n";
        return kBadInput;
    }
    try {
        set->write({files.begin(), files.end()});
        made->keep();
    } catch (const hostio::FileError& e) {
        std::cerr << "mkfwset: --out: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
