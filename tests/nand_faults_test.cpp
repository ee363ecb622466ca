// Faults of real parts and stations met by the real ARM build: a factory-bad block that
// really is defective, whose marker an erase wiped, is found again by its failures, through
// the NAND manager and in a whole run; a power cut during an erase or a program leaves the
// operation part done, ends the run as a power cut and nothing runs after it; the flash it
// leaves is saved and a later run goes on from it.
#include <random>

#include <nlohmann/json.hpp>

#include "FwTest.h"
#include "NandInitialised.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

constexpr uint32_t kMain = 2048, kPages = 64, kBlockBytes = kMain * kPages;
constexpr uint32_t kAreaMainEcc = 2;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(gen());
    return v;
}

// Whether every 0 bit of `bits` is a 0 bit of `within` too.
bool zerosWithin(const std::vector<uint8_t>& bits, const std::vector<uint8_t>& within) {
    for (size_t i = 0; i < bits.size(); i++)
        if (~bits[i] & within[i] & 0xFF) return false;
    return true;
}

class FaultyNand : public InitialisedNand {
protected:
    int32_t progBlock(const std::vector<uint8_t>& img, uint32_t start, uint32_t num) {
        RunResult r =
            b->call("KesiNonOS_NandProgBlock", {put(img), static_cast<uint32_t>(img.size()), start, num, 0, 0});
        EXPECT_EQ(r.exit, Exit::Returned) << describe(r);
        return static_cast<int32_t>(b->returnValue());
    }
    // Programs pages from `firstPage` of `block` with ECC, 2048 bytes of `data` each.
    RunResult program(uint32_t block, uint32_t firstPage, const std::vector<uint8_t>& data) {
        return b->call("KesiNonOS_NandProgram",
                       {block, firstPage, static_cast<uint32_t>(data.size() / kMain), put(data), 0, kAreaMainEcc});
    }
    uint64_t chipOperations() {
        const NandCounters c = b->flash().counters();
        return c.erases + c.programs + c.reads + c.resets;
    }
};

// The block is factory bad and defective; the whole-device erase of a run wiped its markers
// (the erase passed and cleared its table entry). Writing an image over it, the writer meets
// the defect and moves the data on, as it would for any block that fails.
TEST_F(FaultyNand, ADefectiveBlockIsFoundAgainByItsFailuresAfterAnEraseWipedItsMarker) {
    struct Case {
        const char* name;
        std::function<void(NandFaults&)> defect;
        bool factory;   // also factory bad
        int32_t erase;  // the station's erase of the block
        // Its status once the image is written, the bad-block bytes of pages 2 and 3 and the
        // console; not checked where only the data's move is certain.
        std::optional<int32_t> statusAfter;
        std::vector<uint8_t> lateMarkers;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"factory bad, every sector reads back with 7 flipped bits",
         [](NandFaults& f) {
             f.flips = {{31, std::nullopt, std::nullopt, 7}};
         },
         true,
         0,
         LateBad,
         {0x00, 0x00},
         {"\r\nKesiNonOS_NandRead ECC error", "\r\nread failed. <block 31, page 0>",
          "\r\nlate developed bad block found. <block 31>"}},
        {"factory bad, 7 flipped bits at seeded places",
         [](NandFaults& f) {
             f.flips = {{31, std::nullopt, std::nullopt, 7, FlipPositions::Seeded}};
         },
         true,
         0,
         LateBad,
         {0x00, 0x00},
         {"\r\nKesiNonOS_NandRead ECC error", "\r\nread failed. <block 31, page 0>",
          "\r\nlate developed bad block found. <block 31>"}},
        {"factory bad, the programs of page 5 fail",
         [](NandFaults& f) {
             f.failProgram = {{31, 5}};
         },
         true,
         0,
         LateBad,
         {0x00, 0x00},
         {"\r\nKesiNonOS_NandProgram failed (block 31)!", "\r\nprogram failed. <block 31, page 5>",
          "\r\nlate developed bad block found. <block 31>"}},
        // The marker write fails as well: no marker reaches the block.
        {"factory bad, every program fails",
         [](NandFaults& f) {
             f.failProgram = {{31, std::nullopt}};
         },
         true,
         0,
         std::nullopt,
         {0xFF, 0xFF},
         {}},
        {"not marked, its erase fails leaving a few cells programmed",
         [](NandFaults& f) {
             f.failEraseResidue = {{31, 2}};
         },
         false,
         -3,
         LateBad,
         {0x00, 0x00},
         {"\r\nerase failed. <block 31>", "\r\nTry next block..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        if (c.factory) config.nandFaults.factoryBad = {31};
        c.defect(config.nandFaults);
        startInitialised(config);
        if (c.factory) {
            ASSERT_EQ(status(31), FactoryBad) << "the scan found the marker";
        }
        // A previous run left data in the block.
        ASSERT_EQ(program(31, 8, randomBytes(kMain, 8)).exit, Exit::Returned);

        EXPECT_EQ(call("KesiNonOS_NandErase", {31}), c.erase);
        EXPECT_EQ(marker(31, 0), 0xFF) << "the erase wiped the marker";
        EXPECT_EQ(marker(31, 1), 0xFF);
        if (c.factory) {
            EXPECT_EQ(status(31), Good) << "and cleared the table entry";
        }
        mark();

        const std::vector<uint8_t> img = randomBytes(2 * kBlockBytes + 5 * kMain, 3);
        EXPECT_EQ(progBlock(img, 30, 5), 0);

        for (uint32_t p = 0; p < kPages; p++)
            EXPECT_EQ(chipMain(30, p), std::vector<uint8_t>(img.begin() + p * kMain, img.begin() + (p + 1) * kMain))
                << "block 30 page " << p;
        for (uint32_t p = 0; p < kPages; p++)
            EXPECT_EQ(chipMain(32, p),
                      std::vector<uint8_t>(img.begin() + (64 + p) * kMain, img.begin() + (65 + p) * kMain))
                << "block 32 page " << p << " holds what block 31 could not";
        EXPECT_EQ(chipMain(33, 4), std::vector<uint8_t>(img.begin() + 132 * kMain, img.begin() + 133 * kMain));
        EXPECT_EQ((std::vector<uint8_t>{marker(31, 2), marker(31, 3)}), c.lateMarkers);
        if (c.statusAfter) {
            EXPECT_EQ(status(31), *c.statusAfter);
            EXPECT_EQ(lines(), c.lines);
        }
    }
}

// Cuts through the NAND manager: block 40 holds four programmed pages; the cut comes during
// the next chip operation (an erase of the block, or a program of its page 4), chosen by its
// number or by its time, both learnt from a run without the cut.
TEST_F(FaultyNand, APowerCutDuringAnEraseOrAProgramLeavesItPartDoneAndEndsTheRun) {
    const std::vector<uint8_t> written = randomBytes(4 * kMain, 40);
    const std::vector<uint8_t> more = randomBytes(kMain, 44);
    enum Step { Erase, Program };
    const auto prepare = [&](BoardConfig config) {
        startInitialised(config);
        ASSERT_EQ(program(40, 0, written).exit, Exit::Returned);
        mark();
    };
    const auto step = [&](Step s) { return s == Erase ? b->call("KesiNonOS_NandErase", {40}) : program(40, 4, more); };
    // The operation numbers and start times the steps' chip operations get.
    prepare({});
    const uint64_t number = chipOperations() + 1;
    const uint64_t startNs = b->clock().nowNs();

    struct Case {
        const char* name;
        Step step;
        NandPowerCut cut;
        const char* during;
    };
    const std::vector<Case> cases = {
        {"erase, by its number", Erase, {std::nullopt, number}, "during the erase of block 40 (chip operation "},
        {"program, by its number",
         Program,
         {std::nullopt, number},
         "during the program of block 40 page 4 (chip operation "},
        {"erase, 1 ms into it",
         Erase,
         {(startNs + 1'000'000) / 1e9, std::nullopt},
         "during the erase of block 40 (chip operation "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.nandFaults.powerCut = c.cut;
        config.nandFaults.seed = 3;
        prepare(config);
        const RunResult r = step(c.step);
        ASSERT_EQ(r.exit, Exit::PowerCut) << describe(r);
        EXPECT_NE(r.detail.find(c.during + std::to_string(number) + ", "), std::string::npos) << r.detail;
        ASSERT_TRUE(b->powerCut());
        const NandPowerCutEvent cut = *b->powerCut();
        EXPECT_EQ(cut.op, c.step == Erase ? NandOp::Erase : NandOp::Program);
        EXPECT_EQ(cut.block, 40u);
        EXPECT_EQ(r.modelledSeconds, static_cast<double>(cut.atNs * 1000) * 1e-12) << "the run ends at the cut";
        if (c.cut.atSeconds) {
            EXPECT_EQ(cut.atNs, startNs + 1'000'000);
            EXPECT_NEAR(cut.done, 0.5, 0.01) << "the erase began a few microseconds after the call";
        }

        // What the operation in flight got done.
        for (uint32_t p = 0; p < 5; p++) {
            SCOPED_TRACE("page " + std::to_string(p));
            const std::vector<uint8_t> before =
                p < 4 ? std::vector<uint8_t>(written.begin() + p * kMain, written.begin() + (p + 1) * kMain)
                      : std::vector<uint8_t>(kMain, 0xFF);
            const std::vector<uint8_t> now = chipMain(40, p);
            if (c.step == Erase && p < 4) {
                EXPECT_TRUE(zerosWithin(now, before)) << "an erase only sets bits";
                EXPECT_NE(now, before);
                EXPECT_NE(now, std::vector<uint8_t>(kMain, 0xFF));
            } else if (c.step == Program && p == 4) {
                EXPECT_TRUE(zerosWithin(now, more)) << "only bits the program was clearing";
                EXPECT_NE(now, more);
                EXPECT_NE(now, before);
            } else {
                EXPECT_EQ(now, before);
            }
        }

        // Nothing runs after the cut: neither the firmware nor the flash.
        const uint64_t instructions = b->clock().instructions();
        const std::vector<uint8_t> page0 = chipMain(40, 0);
        const RunResult after = b->call("KesiNonOS_NandErase", {40});
        EXPECT_EQ(after.exit, Exit::PowerCut) << describe(after);
        EXPECT_EQ(after.detail, r.detail);
        EXPECT_EQ(b->clock().instructions(), instructions);
        EXPECT_EQ(chipMain(40, 0), page0);
        EXPECT_TRUE(b->guestErrors().empty());
    }
}

// kesi-board's whole run of the small set with one defective block in the system software
// partition (blocks 21 on; the image takes two): the run's erase pass wipes a factory
// marker whose block erases, and the writer finds the block again by its failure, marks
// it late bad and moves the image on; the read-back sees every image in place.
TEST(DefectiveBlockRun, TheProgrammerFindsEveryKindOfDefectAndItsImagesVerify) {
    struct Case {
        const char* faults;
        const char* why;  // the read-back's reason for block 22
    } cases[] = {
        {"--factory-bad 22 --flip 22:7", "late marker"},
        {"--factory-bad 22 --flip 22:7:seeded --seed 9", "late marker"},
        {"--factory-bad 22 --fail-program 22:3", "late marker"},
        {"--fail-erase 22:2", "late marker"},
        {"--weak-page 22:9", "late marker"},
        {"--factory-bad 22 --fail-erase 22", "factory marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        std::string out;
        EXPECT_EQ(runCommand(boardExe() + " run " + fwElf("fwprog-small") + " --json --verify " + c.faults, &out), 0)
            << out;
        const nlohmann::json j = nlohmann::json::parse(out);
        EXPECT_EQ(j["verify"]["ok"], true);
        for (const nlohmann::json& p : j["verify"]["partitions"]) {
            const nlohmann::json expected =
                p["id"] == 4 ? nlohmann::json::array({{{"block", 22}, {"why", c.why}}}) : nlohmann::json::array();
            EXPECT_EQ(p["bad_blocks"], expected) << "partition " << p["id"];
            if (p["id"] == 4) {
                EXPECT_EQ(p["blocks_used"], 2);
            }
        }
    }
}

// kesi-board's whole run of the small set, cut by the power during the program of a page;
// the flash the cut left is saved, and a run from it programs every image again and
// verifies. The operation number of the 40th program transfer comes from a run on the board
// without a cut.
TEST(PowerCutRun, TheFlashACutLeftIsSavedAndARunFromItVerifies) {
    const std::string elf = fwElf("fwprog-small");
    uint64_t number = 0, programs = 0;
    {
        Board board(elf);
        unsigned transfers = 0;
        board.hookCode(board.symbol("KesiRTSL_NandProgram"), [&] {
            const NandCounters c = board.flash().counters();
            if (++transfers != 40) return;
            number = c.erases + c.programs + c.reads + c.resets + 1;
            programs = c.programs + 1;
        });
        ASSERT_EQ(board.run().exit, Exit::Handback);
        ASSERT_GT(number, 0u);
    }
    const TempDir dir;  // removed with the two whole-chip dumps however the test ends
    const std::string cut = dir.file("cut.bin"), after = dir.file("after.bin");

    std::string out;
    EXPECT_EQ(runCommand(boardExe() + " run " + elf + " --json --seed 4 --power-cut-op " + std::to_string(number) +
                             " --nand-out " + cut,
                         &out),
              1);
    nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["exit"], "power_cut");
    const nlohmann::json& p = j["power_cut"];
    ASSERT_EQ(p["operation"], "program") << p.dump();
    EXPECT_EQ(p["number"], number);
    EXPECT_GT(p["done"].get<double>(), 0.0);
    EXPECT_LT(p["done"].get<double>(), 1.0);
    const uint32_t block = p["block"], page = p["page"];
    EXPECT_NE(
        j["detail"].get<std::string>().find("during the program of block " + std::to_string(block) + " page " +
                                            std::to_string(page) + " (chip operation " + std::to_string(number) + ", "),
        std::string::npos)
        << j["detail"];
    // The run ends at the cut: the cut's time is given to the nanosecond, the run's to the
    // picosecond, so the two agree within a nanosecond (their decimal forms may differ).
    EXPECT_NEAR(j["modelled_seconds"].get<double>(), p["seconds"].get<double>(), 1e-9);
    EXPECT_EQ(j["nand"]["programs"], programs) << "nothing ran after the cut";
    EXPECT_EQ(j["result"], nullptr) << "the run never reached its result record";
    EXPECT_EQ(j["status"], 1);

    NandChip left;
    left.loadDump(cut);
    const std::span<const uint8_t> cutPage = left.page(block * kPages + page);
    EXPECT_GT(std::count_if(cutPage.begin(), cutPage.end(), [](uint8_t x) { return x != 0xFF; }), 0)
        << "the page in flight is partly programmed";

    // The same cut with the same seed leaves the same flash; a cut between operations saves it as it was.
    EXPECT_EQ(runCommand(boardExe() + " run " + elf + " --seed 4 --power-cut-op " + std::to_string(number) +
                         " --nand-out " + after),
              1);
    EXPECT_EQ(runCommand("cmp -s " + cut + " " + after), 0);
    EXPECT_EQ(runCommand(
                  boardExe() + " run " + elf + " --json --power-cut 0.000001 --nand-in " + cut + " --nand-out " + after,
                  &out),
              1);
    j = nlohmann::json::parse(out);
    EXPECT_EQ(j["detail"], "power cut at 0.000001000 s with no chip operation in flight");
    EXPECT_EQ(j["power_cut"], nlohmann::json::parse(R"({"seconds": 1e-06, "operation": null, "block": null,
        "page": null, "number": null, "done": null})"));
    EXPECT_EQ(runCommand("cmp -s " + cut + " " + after), 0);

    // The next run starts from the cut flash, erases it and programs every image again.
    EXPECT_EQ(runCommand(boardExe() + " run " + elf + " --json --verify --nand-in " + cut, &out), 0) << out;
    j = nlohmann::json::parse(out);
    EXPECT_EQ(j["exit"], "handback");
    EXPECT_EQ(j["verify"]["ok"], true);
    EXPECT_EQ(j["power_cut"], nullptr);
}

}  // namespace
