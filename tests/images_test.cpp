// The carried image set inside the programmer image: stretches, headers, CRCs, the order
// and alignment the link step gives them, and the eighteen address words.
#include <cstring>

#include "FwImage.h"
#include "FwTest.h"
#include "InputFile.h"

using namespace kesi::board;
using namespace kesi::test;

namespace {

// Index order of the address words, not memory order: word i of the begin row sits at base + 4 * i
// and word i of the end row at base + 36 + 4 * i. "sys" has index 3, so its words are at base + 12
// and base + 48. "rom" comes before "dsp" here, while in memory "dsp" comes first.
const char* const kCodes[] = {"bst", "bld", "pba", "sys", "rom", "dsp", "lnx", "dtb", "rfs"};

struct Expected {
    const char* code;
    // stretch counts the 256-byte header, the body and the zero fill, while imgLen counts the body
    // alone. For bst that is 256 + 2048 + 2048 bytes of fill = 4352. In the three rows with a
    // nonzero flag (sys, dsp, rom) the flag is imgLen times 16, so a new length there changes both
    // columns.
    uint32_t stretch, imgLen, memAddr, flag, verDate;
};
// The production set, in memory order.
constexpr Expected kDefaultSet[] = {
    {"bst", 4352, 0x800, 0xFFFF0000, 0, 0x005342F9},
    {"bld", 76032, 0x120CC, 0x10000000, 0, 0x005342F9},
    {"sys", 5273856, 0x506F40, 0xA0001000, 0x0506F400, 0x005342F9},
    {"dsp", 5077248, 0x4D7000, 0, 0x04D70000, 0x005332E5},
    {"rom", 26990848, 0x19BD000, 0, 0x19BD0000, 0x005332E5},
    {"lnx", 5413120, 0x528F38, 0x1C608000, 0, 0x005332E5},
    {"dtb", 12544, 0x2DE0, 0x1C608000, 0, 0x005332E5},
    {"rfs", 25299200, 0x1820000, 0, 0, 0x005332E5},
};

// Turns an image code into the spelling its section symbols use: "bst" becomes the BST of
// __BEGIN_BST_IMAGE__. The argument is a copy, so the caller's code string keeps its case.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(c));
    return s;
}

// Copies four bytes instead of casting the pointer, since a byte buffer promises no alignment for
// a 32-bit load. The value comes out in the host's byte order, and off + 4 must not pass the end
// of v.
uint32_t word(const std::vector<uint8_t>& v, size_t off) {
    uint32_t w;
    std::memcpy(&w, &v[off], 4);
    return w;
}

}  // namespace

TEST(CarriedSet, StretchesHeadersAndCrcsMatchTheProductionSet) {
    Board b(fwElf());
    // Doubles as the "first image" flag: it stays 0 until one stretch has been checked. For the
    // first image the greater-than check below therefore also proves that its address is not 0.
    uint32_t prevEnd = 0;
    for (const Expected& x : kDefaultSet) {
        SCOPED_TRACE(x.code);
        // Two different kinds of symbol meet here. begin_bst_image names a variable, so its
        // address has to be read through read32; __BEGIN_BST_IMAGE__ is a symbol whose own value
        // is the address. The checks below require both routes to agree.
        uint32_t begin = b.read32(b.symbol(std::string("begin_") + x.code + "_image"));
        uint32_t end = b.read32(b.symbol(std::string("end_") + x.code + "_image"));
        EXPECT_EQ(begin, b.symbol("__BEGIN_" + upper(x.code) + "_IMAGE__"));
        EXPECT_EQ(end, b.symbol("__END_" + upper(x.code) + "_IMAGE__"));
        EXPECT_EQ(begin % 2048, 0u);
        EXPECT_EQ(end - begin, x.stretch);
        EXPECT_GT(begin, prevEnd) << "memory order";
        if (!prevEnd) {
            const auto* fw = b.elf().section(".fwdata");
            ASSERT_NE(fw, nullptr);
            auto lead = b.readBytes(fw->address, begin - fw->address);
            EXPECT_TRUE(std::all_of(lead.begin(), lead.end(), [](uint8_t c) { return c == 0; }))
                << "zero before the first";
        } else {
            auto gap = b.readBytes(prevEnd, begin - prevEnd);
            EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t c) { return c == 0; }))
                << "zero between stretches";
            // Together with the alignment check this pins the start to the first boundary at or
            // after the previous end. The bst stretch of 4352 bytes ends 256 bytes past a
            // boundary, so bld has to start 1792 bytes later.
            EXPECT_LT(begin - prevEnd, 2048u) << "next stretch at the next 2 KiB boundary";
        }
        prevEnd = end;
        auto stretch = b.readBytes(begin, end - begin);
        // The CRC in word 0 runs over imgLen bytes from offset 256. Header and fill stay outside
        // it, which is why the loops below have to check the reserved words and the fill on their
        // own.
        EXPECT_EQ(word(stretch, 0), kesi::tools::crc32(stretch.data() + 256, x.imgLen)) << "Crc32 covers the body";
        EXPECT_EQ(word(stretch, 4), 0x01010000u);
        EXPECT_EQ(word(stretch, 8), x.verDate);
        EXPECT_EQ(word(stretch, 12), x.imgLen);
        EXPECT_EQ(word(stretch, 16), x.memAddr);
        EXPECT_EQ(word(stretch, 20), x.flag);
        EXPECT_EQ(word(stretch, 24), 0xA324EB90u);
        for (size_t off = 28; off < 256; off += 4) ASSERT_EQ(word(stretch, off), 0u) << "Reserved word " << off;
        // ASSERT rather than EXPECT, so a wrong fill stops at its first bad byte and doesn't print
        // thousands of failures. For bst the loop covers bytes 2304 to 4351.
        for (size_t off = 256 + x.imgLen; off < stretch.size(); off++) ASSERT_EQ(stretch[off], 0) << "fill";
        // The stretch is the image file, byte for byte.
        EXPECT_TRUE(stretch == kesi::hostio::readFile(imageDir() + "/" + x.code + ".fw"));
    }
    // pba has no row in the production set, yet its two words exist and read 0. Zero is how an
    // address word says that its kind is not carried.
    EXPECT_EQ(b.read32(b.symbol("begin_pba_image")), 0u);
    EXPECT_EQ(b.read32(b.symbol("end_pba_image")), 0u);
    // Adding 2047 and clearing the low 11 bits rounds up, and leaves an end that is already
    // aligned where it is. The rfs stretch ends 256 bytes past a boundary, so the tail is 1792
    // bytes.
    EXPECT_EQ(b.symbol("__END_FIRMWARE_IMAGE__"), (prevEnd + 2047) & ~2047u) << "zero tail to the 2 KiB boundary";
}

TEST(CarriedSet, DeviceTreeBodyIsAVersion17FlattenedTree) {
    Board b(fwElf());
    uint32_t begin = b.read32(b.symbol("begin_dtb_image"));
    auto h = b.readBytes(begin + 256, 40);
    // Flattened device trees store their header words big-endian, so the bytes are put together by
    // hand here; word() would give them in host order.
    auto be32 = [&](size_t off) {
        return static_cast<uint32_t>(h[off] << 24 | h[off + 1] << 16 | h[off + 2] << 8 | h[off + 3]);
    };
    EXPECT_EQ(be32(0), 0xD00DFEEDu) << "magic";
    EXPECT_EQ(be32(4), 0x2DE0u) << "totalsize padded to the body length";
    EXPECT_EQ(be32(20), 17u) << "version";
}

TEST(CarriedSet, AddressWordsAreEighteenInARowAndZeroForAbsentKinds) {
    Board full(fwElf());
    Board part(fwElf("fwprog-partial"));
    uint32_t first = full.symbol("begin_bst_image");
    for (Board* b : {&full, &part}) {
        uint32_t base = b->symbol("begin_bst_image");
        for (int i = 0; i < 9; i++) {
            EXPECT_EQ(b->symbol(std::string("begin_") + kCodes[i] + "_image"), base + 4 * i);
            // The nine begin words take 36 bytes and the nine end words follow directly, which
            // makes one table of 72 bytes.
            EXPECT_EQ(b->symbol(std::string("end_") + kCodes[i] + "_image"), base + 36 + 4 * i);
        }
    }
    (void)first;
    // The partial set carries bld, sys, dsp, rom and lnx only.
    std::vector<std::string> present = {"bld", "sys", "dsp", "rom", "lnx"};
    uint32_t prevEnd = 0;
    // Memory order, not the order of kCodes: the increasing-address check below would fail if rom
    // were visited before dsp.
    for (const char* code : {"bst", "bld", "pba", "sys", "dsp", "rom", "lnx", "dtb", "rfs"}) {
        SCOPED_TRACE(code);
        uint32_t begin = part.read32(part.symbol(std::string("begin_") + code + "_image"));
        uint32_t end = part.read32(part.symbol(std::string("end_") + code + "_image"));
        bool carried = std::find(present.begin(), present.end(), code) != present.end();
        if (!carried) {
            EXPECT_EQ(begin, 0u);
            EXPECT_EQ(end, 0u);
            // Skipping the rest keeps prevEnd at the last carried image, so an absent kind in
            // between doesn't reset the order check.
            continue;
        }
        auto file = kesi::hostio::readFile(testSetDir("partial") + "/" + code + ".fw");
        EXPECT_EQ(end - begin, file.size());
        EXPECT_EQ(begin % 2048, 0u);
        EXPECT_GT(begin, prevEnd);
        EXPECT_TRUE(part.readBytes(begin, file.size()) == file);
        prevEnd = end;
    }
}

TEST(LoadRegionInfo, GeneratedFromTheSetsTextFile) {
    Board b(fwElf());
    struct {
        const char* name;
        uint32_t value;
    } values[] = {{"Region0RoBase", 0xA0001000},   {"Region0RoLength", 0x00470638}, {"Region0RwBase", 0xA0497000},
                  {"Region0RwLength", 0x00070B34}, {"Region5RoBase", 0xA0471640},   {"Region5RoLength", 0},
                  {"Region5RwBase", 0xA0507B40},   {"Region5RwLength", 0},          {"LinkerStubBase", 0xA038CCB0},
                  {"LinkerStubLength", 0x48},      {"DspBufBase", 0xA0472000},      {"DspBufLength", 0x00024A78}};
    for (auto v : values) {
        EXPECT_EQ(b.read32(b.symbol(v.name)), v.value) << v.name;
    }
}

TEST(PartitionCatalogue, DisplayNamesAndSizesById) {
    Board b(fwElf());
    struct {
        const char* name;
        int32_t size;
    } expected[] = {{"Bootstrap", 0x800},
                    {"Partition Table", 0x40000},
                    {"Bootloader", 0x40000},
                    {"SD Firmware Update Code", 0x200000},
                    {"System Software", 0x2000000},
                    {"DSP uCode", 0x700000},
                    {"System ROM Data", 0x1A00000},
                    {"Linux Kernel", 0xA00000},
                    {"Linux Root FS", 0x3B00000},
                    {"Linux Hibernation Image", 0x1E00000},
                    {"Storage1", 0},
                    {"Storage2", 0},
                    {"Index for Video Recording", 0xC00000},
                    {"User Settings", 0x100000},
                    {"Calibration Data", 0x100000},
                    {"ALL", -1}};
    uint32_t names = b.symbol("KesiNAND_PartitionName");
    uint32_t sizes = b.symbol("KesiFW_PartitionSize");
    for (uint32_t id = 0; id < 16; id++) {
        SCOPED_TRACE("partition " + std::to_string(id));
        EXPECT_EQ(b.readString(b.read32(names + 4 * id)), expected[id].name);
        // Id 15, "ALL", has only its name checked; the -1 in its row is never compared.
        if (id < 15) {
            EXPECT_EQ(static_cast<int32_t>(b.read32(sizes + 4 * id)), expected[id].size);
        }
    }
}

TEST(LoadRegionInfo, AUsersSetTakesItsValuesFromItsTextFile) {
    Board b(fwElf("fwprog-regions"));
    struct {
        const char* name;
        uint32_t value;
    } values[] = {{"Region0RoBase", 0xA0001000}, {"Region0RoLength", 0x00470638}, {"Region0RwBase", 0xA0497000},
                  {"Region0RwLength", 461620},   {"Region5RoBase", 100},          {"Region5RoLength", 0x2D10},
                  {"Region5RwBase", 0},          {"Region5RwLength", 5000},       {"LinkerStubBase", 0xA038CCB0},
                  {"LinkerStubLength", 72},      {"DspBufBase", 0xA0472000},      {"DspBufLength", 0x00024A78}};
    // Only the four Region5 values differ from the default set. 461620 and 72 are the default
    // 0x00070B34 and 0x48 written in decimal.
    for (auto v : values) EXPECT_EQ(b.read32(b.symbol(v.name)), v.value) << v.name;
}
