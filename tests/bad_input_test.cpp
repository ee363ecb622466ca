// Bad input to the host programs, as a user meets it: refused before any work with status 2 and
// a message naming the option: an output that is not a regular file (never replaced), an image
// the board cannot use, a fault outside the chip, a bad dump.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Elf.h"
#include "FwTest.h"
#include "OutputFile.h"

using namespace kesi::test;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out;  // stdout and stderr
};

// Every program is stopped after a minute: one that waits on a FIFO fails its case.
Outcome run(const std::string& command) {
    Outcome o;
    o.status = runCommand("timeout 60 " + command + " 2>&1", &o.out);
    return o;
}

std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = nodeAt(e.path().string());
    return out;
}

std::string benchExe(const std::string& name) { return std::string(KESI_BENCH_DIR) + "/" + name; }

// A program that writes the file named by one option, with that option aimed at `target`.
struct Writer {
    const char* option;
    std::function<std::string(const std::string& target)> command;
};

}  // namespace

TEST(BadInput, NoProgramReplacesAnOutputThatIsNotARegularFile) {
    TempDir t;
    kesi::tools::writeTextAtomic(t.file("body"), "body");
    const std::vector<Writer> writers = {
        {"--nand-out",
         [](const std::string& to) { return boardExe() + " run " + fwElf("fwprog-small") + " --nand-out " + to; }},
        {"-o", [&](const std::string& to) { return toolPath("mkfw") + " --body " + t.file("body") + " -o " + to; }},
        {"--json",
         [](const std::string& to) {
             return std::string(KESI_CAMPAIGN_EXE) + " --seeds 1 --cut-points 0 --json " + to;
         }},
        {"--json", [](const std::string& to) { return benchExe("reference_run") + " --repeat 1 --json " + to; }},
        {"--json", [](const std::string& to) { return benchExe("board_bench") + " --repeat 1 --json " + to; }},
        // The set's directory is the target of mkfwset; a node other than a directory is refused.
        {"--out", [](const std::string& to) { return toolPath("mkfwset") + " --small --out " + to; }},
        // So is the directory the campaign keeps its cut dumps in.
        {"--work-dir",
         [](const std::string& to) {
             return std::string(KESI_CAMPAIGN_EXE) + " --seeds 1 --cut-points 1 --work-dir " + to;
         }},
    };
    std::vector<std::pair<std::string, const char*>> targets = {{"/dev/null", "character device"}};
    for (Node kind : {Node::Directory, Node::Fifo, Node::Socket, Node::CharDevice, Node::LinkToDirectory}) {
        const std::string path = t.file(std::string("node-") + std::to_string(static_cast<int>(kind)));
        if (makeNode(kind, path))
            targets.emplace_back(path, kind == Node::LinkToDirectory ? "directory" : nodeName(kind));
        else
            std::cout << "not made here: a " << nodeName(kind) << "\n";
    }
    const auto before = listing(t.path);
    for (const Writer& w : writers) {
        for (const auto& [target, kind] : targets) {
            const bool directoryOption = std::string(w.option) == "--out" || std::string(w.option) == "--work-dir";
            if (directoryOption && std::string(kind) == "directory") continue;  // what the option writes into
            const std::string command = w.command(target);
            SCOPED_TRACE(command);
            const std::string was = nodeAt(target);
            const Outcome r = run(command);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.out.find(std::string(w.option) + ": " + target + " is a " + kind), std::string::npos) << r.out;
            EXPECT_EQ(nodeAt(target), was);
        }
    }
    EXPECT_EQ(listing(t.path), before) << "no temporary file left, no node replaced";
}

// In a set's directory each file of the set is a target of its own.
TEST(BadInput, AnImageSetRefusesANodeInPlaceOfOneOfItsFiles) {
    for (Node kind : {Node::Directory, Node::Fifo, Node::Socket, Node::LinkToDirectory}) {
        SCOPED_TRACE(nodeName(kind));
        TempDir t;
        ASSERT_TRUE(makeNode(kind, t.file("sys.fw")));
        const auto before = listing(t.path);
        const Outcome r = run(toolPath("mkfwset") + " --small --out " + t.path.string());
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("--out: " + t.file("sys.fw") + " is a "), std::string::npos) << r.out;
        EXPECT_EQ(listing(t.path), before) << "no file of the set written";
    }
}

// An image the board cannot use is refused before the run whatever the other options, and the
// refusal says what is wrong with it: a symbol or section missing (and who looks it up), a file
// cut short (and in which part), identification bytes libelf refuses, a segment too large for
// DRAM, and, where the read-back is asked for, a device row it cannot read.
TEST(BadInput, AnImageTheBoardCannotUseIsRefusedInWordsThatSayWhy) {
    TempDir t;
    const std::string elf = fwElf("fwprog-small");
    const kesi::board::ElfImage image(elf);
    auto objcopy = [&](const std::string& name, const std::string& args) {
        EXPECT_EQ(runCommand(std::string(KESI_ARM_OBJCOPY) + " " + args + " " + elf + " " + t.file(name)), 0) << name;
        return t.file(name);
    };
    auto without = [&](const std::string& symbol) {
        const kesi::board::ElfSymbol* s = image.findSymbol(symbol);
        EXPECT_NE(s, nullptr) << symbol;
        return objcopy("without-" + symbol + ".elf", "--strip-symbol=" + (s ? s->rawName : symbol));
    };
    auto cut = [&](const std::string& name, uint64_t bytes) {
        fs::copy_file(elf, t.file(name));
        fs::resize_file(t.file(name), bytes);
        return t.file(name);
    };
    // A copy with bytes written at file offsets.
    auto patched = [&](const std::string& name, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& edits) {
        fs::copy_file(elf, t.file(name));
        std::fstream f(t.file(name), std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [at, bytes] : edits) {
            f.seekp(static_cast<std::streamoff>(at));
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        return t.file(name);
    };
    auto le = [](uint32_t v, int n) {
        std::vector<uint8_t> b;
        for (int i = 0; i < n; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    };
    // Where a loaded address lies in the file.
    auto fileOffset = [&](uint32_t address) { return image.loadFileOffset() + (address - image.loadAddress()); };
    const uint64_t size = fs::file_size(elf);
    const uint64_t segmentMiddle = image.loadFileOffset() + image.loadBytes().size() / 2;
    // The ELF header's fields (32-bit): e_phoff at 28, e_shnum at 48, e_shstrndx at 50; the first
    // program header's p_filesz at 16, its p_memsz at 20 (the loadable segment is the only one).
    std::ifstream in(elf, std::ios::binary);
    uint8_t header[52];
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const uint32_t phoff = header[28] | header[29] << 8 | header[30] << 16 | uint32_t{header[31]} << 24;
    const uint16_t shnum = static_cast<uint16_t>(header[48] | header[49] << 8);
    const uint32_t dram = 0x08000000;
    auto tooLarge = [&] {
        const std::string f = patched("too-large.elf", {{phoff + 16, le(dram, 4)}, {phoff + 20, le(dram, 4)}});
        fs::resize_file(f, std::max<uint64_t>(size, image.loadFileOffset() + dram));  // sparse
        return f;
    };
    const struct {
        std::string why, file, says;
        std::string option = "";  // what the refusal needs, given with every option set
    } cases[] = {
        {"stripped", objcopy("stripped.elf", "--strip-all"), "no symbol main, looked up by the board's runner, and "},
        {"without the console's print routine", without("KesiNonOS_UartPrintf"),
         "no symbol KesiNonOS_UartPrintf, looked up by the console tap (a stripped image?)"},
        {"without a DMA report word the cache monitor exempts", without("g_MainDmaRpt"),
         "no symbol g_MainDmaRpt, looked up by the cache monitor (a stripped image?)"},
        {"without the device row the read-back reads", without("KesiNAND_DevInfo"),
         "no symbol KesiNAND_DevInfo, looked up by the read-back (a stripped image?)"},
        {"without a carried image's end", without("end_sys_image"),
         "no symbol end_sys_image, looked up by the report and the read-back (a stripped image?)"},
        {"without a load-region word", without("DspBufLength"),
         "no symbol DspBufLength, looked up by the read-back (a stripped image?)"},
        {"its code section renamed", objcopy("renamed.elf", "--rename-section .text=.code"),
         "no section .text, looked up by the board's runner and the cache monitor\n"},
        {"its section name table out of range", patched("shstrndx.elf", {{50, le(shnum + 5u, 2)}}),
         "its section name table (e_shstrndx " + std::to_string(shnum + 5) + ") is past its " + std::to_string(shnum) +
             " sections"},
        {"its class byte changed", patched("class.elf", {{4, {7}}}),
         "its class byte (e_ident[4]) reads 0x07, which names no ELF class (1: 32-bit, 2: 64-bit)"},
        {"its version byte changed", patched("version.elf", {{6, {2}}}),
         "its version byte (e_ident[6]) reads 0x02, not 1, the only ELF version"},
        {"cut inside the ELF header", cut("cut-header.elf", 40), "cut short: 40 bytes, less than an ELF header"},
        {"cut inside the program headers", cut("cut-phdr.elf", 80),
         "cut short: its program headers end past its 80 bytes"},
        {"cut inside the loadable segment", cut("cut-load.elf", segmentMiddle),
         "cut short: its loadable segment ends past its " + std::to_string(segmentMiddle) + " bytes"},
        {"cut one byte short", cut("cut-end.elf", size - 1),
         "cut short: its section headers end past its " + std::to_string(size - 1) + " bytes"},
        {"a loadable segment larger than DRAM", tooLarge(),
         "its loadable segment of 134217728 bytes at 0x00100000 does not fit in DRAM: 133169152 bytes of room from "
         "there to the end of DRAM at 0x08000000"},
        {"a device row with an ECC strength the read-back does not know",
         patched("ecc9.elf", {{fileOffset(*image.symbol("KesiNAND_DevInfo")) + 21, {9}}}),
         "the device row KesiNAND_DevInfo gives an ECC strength of 9 bits (byte 21); the read-back knows 0 (no ECC), "
         "1 to 6 (6-bit BCH) and 8 (8-bit BCH)",
         "--verify"},
    };
    for (const auto& c : cases) {
        for (const std::string& others :
             {std::string(), std::string(" --verify"),
              " --console --json --max-instructions 1000 --fail-erase 3 --nand-out " + t.file("dump.bin")}) {
            const std::string options = others + (c.option.empty() ? "" : " " + c.option);
            SCOPED_TRACE(c.why + ", options:" + options);
            const Outcome r = run(boardExe() + " run " + c.file + options);
            EXPECT_EQ(r.status, 2) << r.out;
            const std::string prefix = "kesi-board: " + (c.option.empty() ? "" : c.option + ": ") + c.file + ": ";
            EXPECT_EQ(r.out.rfind(prefix + c.says, 0), 0u) << r.out;
            EXPECT_EQ(r.out.find("\"exit\""), std::string::npos) << "no run";
            EXPECT_FALSE(fs::exists(t.file("dump.bin")));
        }
    }
}

// A fault of the right form that names what the chip lacks, and a dump the chip cannot take,
// are refused in the option's name.
TEST(BadInput, FaultsOutsideTheChipAndBadDumpsNameTheirOption) {
    TempDir t;
    kesi::tools::writeTextAtomic(t.file("short.bin"), "short");
    ASSERT_TRUE(makeNode(Node::Fifo, t.file("fifo")));
    ASSERT_TRUE(makeNode(Node::Directory, t.file("dir")));
    const struct {
        std::string args, says;
    } cases[] = {
        {"--factory-bad 5,2048", "--factory-bad: block 2048 is past the chip (2048 blocks)"},
        {"--fail-erase 3000", "--fail-erase: block 3000 is past the chip (2048 blocks)"},
        {"--fail-program 3000", "--fail-program: block 3000 is past the chip (2048 blocks)"},
        {"--fail-program 3:64", "--fail-program: page 64 is past the block (64 pages)"},
        {"--lose-program 2048:1", "--lose-program: block 2048 is past the chip"},
        {"--flip 2048:6", "--flip: block 2048 is past the chip"},
        {"--flip 1:0:0:300", "--flip: cannot flip 300 distinct bits"},
        {"--weak-page 2048:1", "--weak-page: block 2048 is past the chip"},
        {"--stuck-busy program:2048", "--stuck-busy: block 2048 is past the chip"},
        {"--dma-error spare-mem:2048", "--dma-error: block 2048 is past the chip"},
        {"--program-ecc-fail 9:64", "--program-ecc-fail: page 64 is past the block"},
        {"--factory-bad 5 --fail-program 3000 --flip 1:2", "--fail-program: block 3000"},
        {"--nand-in " + t.file("short.bin"), "--nand-in: dump " + t.file("short.bin") + " has 5 bytes"},
        {"--nand-in " + t.file("fifo"), "--nand-in: dump " + t.file("fifo") + " is a FIFO"},
        {"--nand-in " + t.file("dir"), "--nand-in: File is actually a directory: " + t.file("dir")},
        {"--nand-in " + t.file("none.bin"), "--nand-in: File does not exist: " + t.file("none.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(boardExe() + " run " + fwElf("fwprog-small") + " --json " + c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out.rfind("kesi-board: " + c.says, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("\"exit\""), std::string::npos) << "no run";
    }
}
