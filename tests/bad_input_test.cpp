// Files as a user meets the host programs: an output that is neither a file nor a stream, or an
// input that is not a regular file, refused before any work with status 2 and a message naming
// the option; streams written into; a final write that fails reported with status 1 after the
// work's report; what a program makes removed on a signal; the campaign's work directory kept.
// And bad input of other kinds: an image the board cannot use, a fault outside the chip.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Elf.h"
#include "FwTest.h"
#include "InputFile.h"
#include "OutputFile.h"

using namespace kesi::test;
namespace fs = std::filesystem;

namespace {

CommandOutcome run(const std::string& command) { return runEnding(command); }

std::string benchExe(const std::string& name) { return std::string(KESI_BENCH_DIR) + "/" + name; }
std::string campaignExe() { return KESI_CAMPAIGN_EXE; }

// A program that writes the file named by one option, with that option aimed at `target`.
struct Writer {
    const char* option;
    std::function<std::string(const std::string& target)> command;
    bool directory = false;  // the option names a directory to write into
};

std::vector<Writer> writers(const std::string& body) {
    return {
        {"--nand-out",
         [](const std::string& to) { return boardExe() + " run " + fwElf("fwprog-small") + " --nand-out " + to; }},
        {"-o", [body](const std::string& to) { return toolPath("mkfw") + " --body " + body + " -o " + to; }},
        {"--json", [](const std::string& to) { return campaignExe() + " --seeds 1 --cut-points 0 --json " + to; }},
        {"--json", [](const std::string& to) { return benchExe("reference_run") + " --repeat 1 --json " + to; }},
        {"--json",
         [](const std::string& to) { return benchExe("board_bench") + " --pages 4 --repeat 1 --json " + to; }},
        {"--out", [](const std::string& to) { return toolPath("mkfwset") + " --small --out " + to; }, true},
        {"--work-dir",
         [](const std::string& to) { return campaignExe() + " --seeds 1 --cut-points 1 --work-dir " + to; }, true},
    };
}

bool anyTemporaryFile(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

}  // namespace

// A directory, a socket, a block device and a dangling link are never written, whatever the
// program; a file option's refusal and a directory option's name the option, the path and what
// is there.
TEST(BadInput, NoProgramWritesIntoANodeThatIsNeitherAFileNorAStream) {
    TempDir t;
    kesi::hostio::writeText(t.file("body"), "body");
    std::vector<std::pair<std::string, const char*>> targets;
    for (Node kind : {Node::Directory, Node::Socket, Node::LinkToDirectory, Node::DanglingLink, Node::BlockDevice,
                      Node::Fifo, Node::CharDevice}) {
        const std::string path = t.file(std::string("node-") + std::to_string(static_cast<int>(kind)));
        if (makeNode(kind, path))
            targets.emplace_back(path, nodeKind(kind));
        else
            std::cout << "not made here: " << nodeKind(kind) << "\n";
    }
    targets.emplace_back(t.file("body"), "a regular file");
    const auto before = listing(t.path);
    for (const Writer& w : writers(t.file("body"))) {
        for (const auto& [target, kind] : targets) {
            const std::string k = kind;
            // What a file option writes into, or replaces; what a directory option writes into.
            if (!w.directory && (k == "a FIFO" || k == "a character device" || k == "a regular file")) continue;
            if (w.directory && k == "a directory") continue;
            const std::string command = w.command(target);
            SCOPED_TRACE(command);
            const CommandOutcome r = run(command);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_NE(r.out.find(std::string(w.option) + ": " + target + " is " + kind + ", not a "), std::string::npos)
                << r.out;
        }
    }
    EXPECT_EQ(listing(t.path), before) << "no temporary file left, no node replaced";
}

// In a set's directory each file of the set is a target of its own.
TEST(BadInput, AnImageSetRefusesANodeInPlaceOfOneOfItsFiles) {
    for (Node kind : {Node::Directory, Node::Socket, Node::LinkToDirectory, Node::DanglingLink}) {
        SCOPED_TRACE(nodeKind(kind));
        TempDir t;
        ASSERT_TRUE(makeNode(kind, t.file("sys.fw")));
        const auto before = listing(t.path);
        const CommandOutcome r = run(toolPath("mkfwset") + " --small --out " + t.path.string());
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("--out: " + t.file("sys.fw") + " is " + nodeKind(kind)), std::string::npos) << r.out;
        EXPECT_EQ(listing(t.path), before) << "no file of the set written";
    }
}

// Every input goes through the one reader: a FIFO, a device, a directory or a socket is refused
// at once (a FIFO without a writer is never waited on), in the name of the option.
TEST(BadInput, AnInputThatIsNotARegularFileIsRefusedInTheNameOfItsOption) {
    TempDir t;
    kesi::hostio::writeText(t.file("body"), "body");
    const std::string small = fwElf("fwprog-small");
    const struct {
        const char* option;  // "" for the board's image, which has none
        std::function<std::string(const std::string&)> command;
        std::string says;
    } inputs[] = {
        {"", [](const std::string& in) { return boardExe() + " run " + in; }, "kesi-board: "},
        {"--nand-in", [&](const std::string& in) { return boardExe() + " run " + small + " --nand-in " + in; },
         "kesi-board: --nand-in: "},
        {"--body", [&](const std::string& in) { return toolPath("mkfw") + " -o " + t.file("x.fw") + " --body " + in; },
         "mkfw: --body: "},
    };
    std::vector<std::pair<std::string, std::string>> nodes = {{"/dev/zero", "a character device"}};
    for (Node kind : {Node::Fifo, Node::Directory, Node::Socket, Node::LinkToDirectory}) {
        const std::string path = t.file(std::string("node-") + std::to_string(static_cast<int>(kind)));
        ASSERT_TRUE(makeNode(kind, path));
        nodes.emplace_back(path, nodeKind(kind));
    }
    const auto before = listing(t.path);
    for (const auto& in : inputs)
        for (const auto& [path, kind] : nodes) {
            const std::string command = in.command(path);
            SCOPED_TRACE(command);
            const CommandOutcome r = run(command);
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_EQ(r.out.rfind(in.says + path + " is " + kind + ", not a regular file to read", 0), 0u) << r.out;
        }
    EXPECT_EQ(listing(t.path), before);
}

// The dump never replaces the run's image, by whatever name; saved back over the dump the run
// started from, it is fine. An empty --nand-out is no file name.
TEST(BadInput, TheBoardRefusesANandOutThatIsItsImage) {
    TempDir t;
    fs::copy_file(fwElf("fwprog-small"), t.file("fw.elf"));
    fs::create_symlink(t.file("fw.elf"), t.file("link.elf"));
    fs::create_hard_link(t.file("fw.elf"), t.file("hard.elf"));
    const auto image = kesi::hostio::readFile(t.file("fw.elf"));
    const struct {
        std::string run, nandOut, says;
    } cases[] = {
        {t.file("fw.elf"), t.file("fw.elf"), "--nand-out: " + t.file("fw.elf") + " is the run's image"},
        {t.file("fw.elf"), t.path.string() + "/./fw.elf", "is the run's image"},
        {t.file("fw.elf"), t.file("link.elf"), "is the run's image"},
        {t.file("link.elf"), t.file("fw.elf"), "is the run's image"},
        {t.file("fw.elf"), t.file("hard.elf"), "is the run's image"},
        {t.file("fw.elf"), "''", "--nand-out: an empty path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run + " --nand-out " + c.nandOut);
        const CommandOutcome r = run(boardExe() + " run " + c.run + " --json --nand-out " + c.nandOut);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\"exit\""), std::string::npos) << "no run";
        EXPECT_TRUE(kesi::hostio::readFile(t.file("fw.elf")) == image);
    }
    ASSERT_EQ(run(boardExe() + " run " + t.file("fw.elf") + " --nand-out " + t.file("n.dump")).status, 0);
    const CommandOutcome again = run(boardExe() + " run " + t.file("fw.elf") + " --verify --nand-in " +
                                     t.file("n.dump") + " --nand-out " + t.file("n.dump"));
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(fs::file_size(t.file("n.dump")), 276824064u);
}

// The streams users write to on purpose: /dev/null, and a FIFO another process reads.
TEST(HostFiles, EveryProgramWritesIntoDevNullAndIntoAFifoAnotherProcessReads) {
    TempDir t;
    kesi::hostio::writeText(t.file("body"), "body");
    ASSERT_TRUE(makeNode(Node::Fifo, t.file("fifo")));
    for (const Writer& w : writers(t.file("body"))) {
        if (w.directory || w.command("").find("reference_run") != std::string::npos) continue;  // a minute's run
        for (const std::string& to : {std::string("/dev/null"), t.file("fifo")}) {
            const bool fifo = to == t.file("fifo");
            const std::string command = w.command(to);
            SCOPED_TRACE(command);
            const auto before = listing(t.path);
            const CommandOutcome r =
                fifo ? run("sh -c " + shellWord(shellLine("(cat " + to + " | wc -c > " + t.file("got") + ") & " +
                                                          command + "; s=$?; wait; exit $s")))
                     : run(command);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(nodeAt(to), fifo ? "a FIFO" : "a character device");
            if (fifo) {
                const auto got = kesi::hostio::readFile(t.file("got"));  // wc -c of what the reader took
                EXPECT_GT(std::atoll(std::string(got.begin(), got.end()).c_str()), 0) << "the reader got the output";
                fs::remove(t.file("got"));
            }
            EXPECT_EQ(listing(t.path), before) << "no temporary file";
        }
    }
}

// The work was done: its report is printed whole, the write's failure is named with its option
// among the problems, the status is 1, and no temporary file is left (a file-size limit: the
// programs ignore SIGXFSZ and see the write fail).
TEST(HostFiles, AFinalWriteThatFailsKeepsTheReportAndEndsWithStatusOne) {
    TempDir t;
    kesi::hostio::writeText(t.file("body"), std::string(5000, 'b'));
    const struct {
        std::string why, setup, command;
        std::vector<std::string> says;
    } cases[] = {
        {"the board's dump, tables",
         "ulimit -f 20000;",
         boardExe() + " run " + fwElf("fwprog-small") + " --nand-out " + t.file("n.dump"),
         {"=== run ended: handback",
          "=== status 1:", "--nand-out: " + t.file("n.dump") + ": cannot write: File too large"}},
        {"the board's dump, JSON",
         "ulimit -f 20000;",
         boardExe() + " run " + fwElf("fwprog-small") + " --json --nand-out " + t.file("n.dump"),
         {"\"exit\":\"handback\"", "\"status\":1",
          "\"problems\":[\"--nand-out: " + t.file("n.dump") + ": cannot write: File too large\"]"}},
        {"mkfw",
         "ulimit -f 4;",
         toolPath("mkfw") + " --body " + t.file("body") + " -o " + t.file("x.fw"),
         {"mkfw: -o: " + t.file("x.fw") + ": cannot write: File too large"}},
        {"mkfwset, into directories it makes",
         "ulimit -f 64;",
         toolPath("mkfwset") + " --small --only bst,bld,sys --out " + t.file("new/set"),
         {"mkfwset: --out: " + t.file("new/set/sys.fw") + ": cannot write: File too large"}},
        {"the campaign's JSON",
         "ulimit -f 4;",
         campaignExe() + " --seeds 1 --cut-points 0 --json " + t.file("c.json"),
         {"=== fault campaign: 1 scenarios",
          "kesi-campaign: --json: " + t.file("c.json") + ": cannot write: File too large"}},
        {"a benchmark's JSON",
         "ulimit -f 1;",
         benchExe("board_bench") + " --pages 4 --repeat 1 --json " + t.file("b.json"),
         {"board_bench: --json: " + t.file("b.json") + ": cannot write: File too large"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const CommandOutcome r = runEnding(c.command, c.setup);
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        EXPECT_EQ(listing(t.path), (std::map<std::string, std::string>{{"body", "a regular file of 5000 bytes"}}))
            << "no output, no temporary file";
    }
}

// The directory the user names for the cut dumps is theirs: the campaign works in a directory
// of its own inside it, and each worker in one inside that, and removes only those.
TEST(HostFiles, TheCampaignKeepsItsWorkDirectoryAndWhatItHolds) {
    const struct {
        const char* why;
        std::string options;
    } cases[] = {
        {"worker processes", "--cut-points 2 --jobs 2"},
        {"sibling workers at once", "--cut-points 4 --jobs 4"},
        {"threads", "--cut-points 2 --jobs 2 --threads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir t;
        kesi::hostio::writeText(t.file("mine"), "the user's");
        const auto before = listing(t.path);
        const CommandOutcome r = run(campaignExe() + " --seeds 1 " + c.options + " --work-dir " + t.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(listing(t.path), before);
    }
    TempDir t;
    const CommandOutcome made = run(campaignExe() + " --seeds 1 --cut-points 1 --work-dir " + t.file("new/sub"));
    EXPECT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(listing(t.path), (std::map<std::string, std::string>{{"new", "a directory"}, {"new/sub", "a directory"}}))
        << "the directory named is made and kept, empty";
    kesi::hostio::writeText(t.file("afile"), "x");
    const CommandOutcome refused = run(campaignExe() + " --seeds 1 --cut-points 1 --work-dir " + t.file("afile/sub"));
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_EQ(refused.out.rfind("kesi-campaign: --work-dir: " + t.file("afile/sub"), 0), 0u) << refused.out;
    EXPECT_EQ(refused.out.find("fault campaign"), std::string::npos) << "refused before the first run";
}

// SIGINT, SIGTERM and SIGHUP while the board saves its dump, or while the campaign checks its
// cuts: what the program made is removed, the file it was replacing stays, and it ends with the
// signal's status.
TEST(HostFiles, ASignalLeavesNothingTheProgramMade) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir t;
        kesi::hostio::writeText(t.file("n.dump"), "the user's old dump");
        const auto before = listing(t.path);
        EXPECT_EQ(interrupt(
                      {boardExe(), "run", fwElf("fwprog-small"), "--nand-out", t.file("n.dump")},
                      [&] { return anyTemporaryFile(t.path); }, sig),
                  sig);
        EXPECT_EQ(listing(t.path), before) << "the board's dump save";
        // A cut dump in the campaign's directory: the recovery check is under way.
        EXPECT_EQ(
            interrupt(
                {campaignExe(), "--seeds", "1", "--cut-points", "8", "--jobs", "2", "--work-dir", t.path.string()},
                [&] {
                    for (const auto& e : fs::recursive_directory_iterator(t.path))
                        if (e.path().extension() == ".nand") return true;
                    return false;
                },
                sig),
            sig);
        EXPECT_EQ(listing(t.path), before) << "the campaign and its workers";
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
            const CommandOutcome r = run(boardExe() + " run " + c.file + options);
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
    kesi::hostio::writeText(t.file("short.bin"), "short");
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
        {"--nand-in " + t.file("none.bin"), "--nand-in: " + t.file("none.bin") + ": cannot open: No such file"},
        {"--nand-in ''", "--nand-in: an empty path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandOutcome r = run(boardExe() + " run " + fwElf("fwprog-small") + " --json " + c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out.rfind("kesi-board: " + c.says, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("\"exit\""), std::string::npos) << "no run";
    }
}
