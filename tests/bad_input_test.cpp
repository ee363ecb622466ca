// Bad input to the host programs, as a user meets it: refused before any work with status 2 and
// a message naming the option: an output that is not a regular file (never replaced), an image
// the board cannot use, a fault outside the chip, a bad dump.
#include <filesystem>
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
    kesi::hostio::writeText(t.file("body"), "body");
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

// An image that lacks a symbol the board or the read-back looks up, or that is cut short, is
// refused before the run whatever the other options, and the refusal names what is missing.
TEST(BadInput, AnImageWithoutTheBoardsSymbolsOrCutShortIsRefused) {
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
    const uint64_t size = fs::file_size(elf);
    const struct {
        std::string why, file, says;
    } cases[] = {
        {"stripped", objcopy("stripped.elf", "--strip-all"), "no symbol main"},
        {"without the console's print routine", without("KesiNonOS_UartPrintf"), "no symbol KesiNonOS_UartPrintf"},
        {"without a DMA report word the cache monitor exempts", without("g_MainDmaRpt"), "no symbol g_MainDmaRpt"},
        {"without the device row the read-back reads", without("KesiNAND_DevInfo"), "no symbol KesiNAND_DevInfo"},
        {"without a carried image's end", without("end_sys_image"), "no symbol end_sys_image"},
        {"without a load-region word", without("DspBufLength"), "no symbol DspBufLength"},
        {"cut inside the ELF header", cut("cut-header.elf", 40), "cut short"},
        {"cut inside the program headers", cut("cut-phdr.elf", 80), "program headers"},
        {"cut inside the loadable segment", cut("cut-load.elf", 0x10000), "cut short"},
        {"cut one byte short", cut("cut-end.elf", size - 1), "section headers"},
    };
    for (const auto& c : cases) {
        for (const std::string& options :
             {std::string(), std::string(" --verify"),
              " --console --json --max-instructions 1000 --fail-erase 3 --nand-out " + t.file("dump.bin")}) {
            SCOPED_TRACE(c.why + ", options:" + options);
            const Outcome r = run(boardExe() + " run " + c.file + options);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_EQ(r.out.rfind("kesi-board: " + c.file + ": ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("\"exit\""), std::string::npos) << "no run";
            EXPECT_FALSE(fs::exists(t.file("dump.bin")));
        }
    }
}

// A fault of the right form that names what the chip lacks, and a dump the chip cannot take,
// are refused in the option's name.
TEST(BadInput, FaultsOutsideTheChipAndBadDumpsNameTheirOption) {
    TempDir t;
    kesi::hostio::writeText(t.file("short.bin"), "short");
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
