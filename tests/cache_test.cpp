// Data-cache maintenance by range with level 2 off and on, the whole-cache invalidate, the
// I/O-window translation, the level-2 cacheability rule, and the board's side of it: the
// level-1 hooks, the level-2 controller model and the DMA coherence check.
#include <unicorn/unicorn.h>

#include <algorithm>

#include "CpuBus.h"
#include "FlashDriverTest.h"
#include "models/Cache.h"

using namespace kesi::board;
using namespace kesi::test;
using K = CacheOp::Kind;

namespace {

// Clearing one of the two bits gives 0x00C5007C (cache on, MMU off) and 0x00C50079 (MMU on, cache
// off), the half-enabled values in the cacheability table further down.
constexpr uint32_t kSctlrOn = 0x00C5007D;  // reset value with M (bit 0) and C (bit 2) set
constexpr uint32_t kCached = 0x8;          // Attr: Cached, TEX 0

// An empty `sctlr` stands for MMU and data cache off. The level-2 enable and the MMU state are set
// separately, because the tests need them in different combinations.
BoardConfig withL2(bool l2, std::optional<uint32_t> sctlr = std::nullopt) {
    BoardConfig c;
    c.l2ccControl = l2 ? 1 : 0;
    c.sctlr = sctlr;
    return c;
}

// Logging brackets just this one call, so the result holds nothing from board start or test setup.
// The exit check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value; the log is therefore stopped even when the call fails.
std::vector<CacheOp> logged(Board& b, const std::string& fn, const std::vector<uint32_t>& args) {
    b.caches().startLog();
    RunResult r = b.call(fn, args);
    EXPECT_EQ(r.exit, Exit::Returned) << fn << ": " << describe(r);
    return b.caches().stopLog();
}

// Expected operations on `count` consecutive 32-byte lines. `first` is not rounded down here, so
// callers must pass a line address: for a range starting at page + 0xFF1 they pass page + 0xFE0.
std::vector<CacheOp> lines(K kind, uint32_t first, uint32_t count) {
    std::vector<CacheOp> v;
    for (uint32_t i = 0; i < count; i++) v.push_back({kind, first + 32 * i});
    return v;
}

// Joins the parts in the order given. The tests compare whole sequences, so a missing barrier, an
// extra operation or two swapped steps all fail.
std::vector<CacheOp> cat(std::initializer_list<std::vector<CacheOp>> parts) {
    std::vector<CacheOp> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// A barrier has no address and is logged with 0. For the sync, the second field is the value
// written to the controller's register at 0x730, not an address.
const std::vector<CacheOp> kDsb = {{K::Dsb, 0}};
const std::vector<CacheOp> kSync = {{K::L2Sync, 1}};

// Pairs a range routine with the single level-1 operation expected per line when no level-2 step
// takes place. On a level-2 cacheable window the flush also cleans level 1 first, so the tests
// there spell out their sequences instead of using this table.
struct RangeOp {
    const char* fn;
    K l1;
};
const RangeOp kRangeOps[] = {{"KesiRTSL_CacheInvalidateDataCacheRange", K::L1Invalidate},
                             {"KesiRTSL_CacheCleanDataCacheRange", K::L1Clean},
                             {"KesiRTSL_CacheFlushDataCacheRange", K::L1Flush}};

// Sets the user map of KesiMmuUserCtrl: its table pointer and row count.
void setUserMap(Board& b, uint32_t table, uint32_t count) {
    // The offsets are looked up by field name, so these writes follow the firmware's own structure
    // layout.
    uint32_t ctrl = b.symbol("KesiMmuUserCtrl");
    b.write32(ctrl + fwOffset("KESI_MMU_USER_CTRL_s.pMemMapInfo"), table);
    b.write32(ctrl + fwOffset("KESI_MMU_USER_CTRL_s.MemMapNumRegion"), count);
}

// A user map of `rows` (VirtAddr, PhysAddr, Size, Attr) in scratch memory.
void userMap(Board& b, const std::vector<std::array<uint32_t, 4>>& rows, int count = -1) {
    const uint32_t rowBytes = fwSize("KESI_MMU_MAP_INFO_s");
    // One row more than needed keeps the allocation from being of size 0 when `rows` is empty.
    uint32_t table = b.alloc(rowBytes * static_cast<uint32_t>(rows.size() + 1), 8);
    const char* fields[4] = {"VirtAddr", "PhysAddr", "Size", "Attr"};
    for (size_t i = 0; i < rows.size(); i++)
        for (uint32_t w = 0; w < 4; w++)
            b.write32(
                table + rowBytes * static_cast<uint32_t>(i) + fwOffset(std::string("KESI_MMU_MAP_INFO_s.") + fields[w]),
                rows[i][w]);
    // An empty list gives a null table. A negative `count` means the number of rows, while an
    // explicit 0 keeps a valid table pointer beside a zero count, which is a separate case for the
    // firmware to handle.
    setUserMap(b, rows.empty() ? 0 : table, static_cast<uint32_t>(count < 0 ? static_cast<int>(rows.size()) : count));
}

}  // namespace

// ---- level 2 off ----------------------------------------------------------------------------

TEST(CacheRange, LevelTwoOffTouchesEveryLineHoldingAByteThenOneBarrier) {
    // `offset` and `firstLine` are relative to the page-aligned base. For example, 34 bytes from
    // offset 31 end at byte 64, so the lines at 0, 32 and 64 are touched: three lines for little
    // more than one line's worth of data.
    struct Case {
        const char* what;
        uint32_t offset, size, firstLine, count;
    } cases[] = {
        {"one byte at the last byte of a line", 31, 1, 0, 1},
        {"34 bytes from the last byte of a line", 31, 34, 0, 3},
        {"two whole lines", 64, 64, 64, 2},
        {"one byte at a line start", 96, 1, 96, 1},
        {"across a page, level 2 off: no page walk", 0x1000 - 32, 96, 0x1000 - 32, 3},
    };
    auto b = startedBoard();
    // Two pages, since the last case runs from 0xFE0 to 0x103F. With level 2 off it must still
    // give three lines and a single barrier.
    uint32_t base = b->alloc(0x2000, 0x1000);
    for (const auto& op : kRangeOps) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(op.fn) + ": " + c.what);
            auto ops = logged(*b, op.fn, {base + c.offset, c.size});
            EXPECT_EQ(ops, cat({lines(op.l1, base + c.firstLine, c.count), kDsb}));
        }
        SCOPED_TRACE(std::string(op.fn) + ": size 0");
        // The start address is deliberately misaligned: rounding to lines before testing for size
        // 0 could turn an empty range into one line. The bus trace must be empty as well as the
        // cache log.
        b->startTrace();
        EXPECT_TRUE(logged(*b, op.fn, {base + 5, 0}).empty()) << "nothing, not even a barrier";
        EXPECT_TRUE(b->stopTrace().empty());
    }
}

// The window is cached, the MMU is on and the mapping is not one to one, so everything but the
// level-2 control bit favours level-2 work. The log must still show only level-1 operations on
// virtual addresses and one barrier.
TEST(CacheRange, MmuStateIsIrrelevantWithLevelTwoOff) {
    auto b = startedBoard(withL2(false, kSctlrOn));
    uint32_t base = b->alloc(0x1000, 0x1000);
    userMap(*b, {{base, 0x60000000, 0x1000, kCached}});
    for (const auto& op : kRangeOps) {
        SCOPED_TRACE(op.fn);
        EXPECT_EQ(logged(*b, op.fn, {base, 64}), cat({lines(op.l1, base, 2), kDsb}));
    }
}

// ---- level 2 on -----------------------------------------------------------------------------

TEST(CacheRange, LevelTwoOnWalksPagesWithOneBarrierEach) {
    auto b = startedBoard(withL2(true));  // MMU off: no window is level-2 cacheable
    // Three pages are needed by the longest case: 0x1020 bytes from 0xFF1 are 15 bytes in the
    // first page, all 4096 of the second (128 lines) and 17 in the third, which still touch only
    // its first line.
    uint32_t page = b->alloc(0x3000, 0x1000);
    for (const auto& op : kRangeOps) {
        SCOPED_TRACE(op.fn);
        // Ends exactly at the page's last byte: one page step.
        EXPECT_EQ(logged(*b, op.fn, {page + 0xFC0, 64}), cat({lines(op.l1, page + 0xFC0, 2), kDsb}));
        // Crosses into the next page by one byte: two.
        EXPECT_EQ(logged(*b, op.fn, {page + 0xFC0, 65}),
                  cat({lines(op.l1, page + 0xFC0, 2), kDsb, lines(op.l1, page + 0x1000, 1), kDsb}));
        // Three pages from a misaligned start.
        EXPECT_EQ(logged(*b, op.fn, {page + 0xFF1, 0x1020}),
                  cat({lines(op.l1, page + 0xFE0, 1), kDsb, lines(op.l1, page + 0x1000, 128), kDsb,
                       lines(op.l1, page + 0x2000, 1), kDsb}));
    }
}

TEST(CacheRange, LevelTwoStepsOnACacheableWindowUsePhysicalAddressesInTheirOrder) {
    auto b = startedBoard(withL2(true, kSctlrOn));
    uint32_t page = b->alloc(0x2000, 0x1000);
    // Differs from the virtual page so that the log shows which address each step used: level 1 is
    // maintained by virtual address, level 2 by physical address.
    constexpr uint32_t kPhys = 0x60000000;
    userMap(*b, {{page, kPhys, 0x2000, kCached}});
    // The last byte lies at page offset 0x83, so the lines are 0x20, 0x40, 0x60 and 0x80.
    uint32_t va = page + 0x20, pa = kPhys + 0x20;  // 100 bytes from here hold four lines
    // The order matters: with level 1 discarded first, a refill could bring the old data back from
    // level 2.
    EXPECT_EQ(logged(*b, "KesiRTSL_CacheInvalidateDataCacheRange", {va, 100}),
              cat({lines(K::L2InvalidatePa, pa, 4), kSync, lines(K::L1Invalidate, va, 4), kDsb}))
        << "level 2 discarded before level 1";
    // Dirty level-1 data has to reach level 2 before level 2 is written out, otherwise memory
    // would receive the older copy. The barrier between the two steps completes the level-1
    // writes.
    EXPECT_EQ(logged(*b, "KesiRTSL_CacheCleanDataCacheRange", {va, 100}),
              cat({lines(K::L1Clean, va, 4), kDsb, lines(K::L2CleanPa, pa, 4), kSync}))
        << "level 1 written before level 2";
    // Level 1 is visited twice. The first pass only cleans, so its data is in level 2 when that is
    // flushed; the second removes the lines, including any refilled in the meantime.
    EXPECT_EQ(logged(*b, "KesiRTSL_CacheFlushDataCacheRange", {va, 100}),
              cat({lines(K::L1Clean, va, 4), kDsb, lines(K::L2FlushPa, pa, 4), kSync, lines(K::L1Flush, va, 4), kDsb}))
        << "clean level 1 into level 2, flush level 2, flush level 1";
    // Across the page boundary: one complete step per page.
    EXPECT_EQ(logged(*b, "KesiRTSL_CacheFlushDataCacheRange", {page + 0xFE0, 64}),
              cat({lines(K::L1Clean, page + 0xFE0, 1), kDsb, lines(K::L2FlushPa, kPhys + 0xFE0, 1), kSync,
                   lines(K::L1Flush, page + 0xFE0, 1), kDsb, lines(K::L1Clean, page + 0x1000, 1), kDsb,
                   lines(K::L2FlushPa, kPhys + 0x1000, 1), kSync, lines(K::L1Flush, page + 0x1000, 1), kDsb}));
}

TEST(CacheRange, LevelTwoChunksOfSixteenLinesAreBracketedByTheHooks) {
    auto b = startedBoard(withL2(true, kSctlrOn));
    uint32_t page = b->alloc(0x1000, 0x1000);
    // Mapped one to one, because this test is about grouping and not about translation.
    userMap(*b, {{page, page, 0x1000, kCached}});
    std::vector<std::pair<char, size_t>> hooks;  // 'E'nter or e'X'it, with the operations logged before
    // Each callback records how many cache operations had been logged when the firmware reached
    // the function, which places the hook calls between the operations.
    b->hookCode(b->symbol("CacheEnterCriticalSectionNonOS"), [&] { hooks.push_back({'E', b->caches().logged()}); });
    b->hookCode(b->symbol("CacheExitCriticalSectionNonOs"), [&] { hooks.push_back({'X', b->caches().logged()}); });
    // 1024 bytes are 32 lines, or two full chunks of 16. The level-1 part logs 32 cleans and a
    // barrier, which gives the 33 before the first enter.
    auto ops = logged(*b, "KesiRTSL_CacheCleanDataCacheRange", {page, 1024});
    EXPECT_EQ(ops, cat({lines(K::L1Clean, page, 32), kDsb, lines(K::L2CleanPa, page, 32), kSync}));
    // 33 level-1 operations first; then enter, 16 lines, exit, enter, 16 lines, exit, enter, sync, exit.
    std::vector<std::pair<char, size_t>> expected = {{'E', 33}, {'X', 49}, {'E', 49}, {'X', 65}, {'E', 65}, {'X', 66}};
    EXPECT_EQ(hooks, expected);
}

// Here the enter callback returns 1, which the firmware takes as not entered. Level-1 maintenance
// must go on regardless, so only the level-2 operations and their sync drop out of the sequence.
TEST(CacheRange, AnEnterHookThatDoesNotEnterSkipsTheLevelTwoWorkOnly) {
    auto b = startedBoard(withL2(true, kSctlrOn));
    uint32_t page = b->alloc(0x1000, 0x1000);
    userMap(*b, {{page, page, 0x1000, kCached}});
    uint32_t refuse = b->alloc(8);
    b->write32(refuse, 0xE3A00001);      // mov r0, #1
    b->write32(refuse + 4, 0xE12FFF1E);  // bx lr
    // The symbol is a variable holding a function pointer, so the address of the two-instruction
    // routine is stored in it.
    b->write32(b->symbol("_KesiRTSL_CacheEnterCriticalSectionCallBack"), refuse);
    EXPECT_EQ(logged(*b, "KesiRTSL_CacheFlushDataCacheRange", {page, 64}),
              cat({lines(K::L1Clean, page, 2), kDsb, lines(K::L1Flush, page, 2), kDsb}));
    auto all = logged(*b, "KesiRTSL_CacheInvalidateEntireDataCache", {});
    // Relies on the order of the enumerators: every kind from L2InvalidatePa on counts as level 2.
    // A level-1 kind added after it would make this check fail.
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const CacheOp& o) { return o.kind >= K::L2InvalidatePa; }));
    // 4 ways of 256 sets, plus the final barrier.
    EXPECT_EQ(all.size(), 1025u);
}

// ---- whole-cache invalidate -----------------------------------------------------------------

TEST(WholeCacheInvalidate, LevelTwoFirstThenEveryLevelOneSetAndWay) {
    // The set/way operand has the way in bits 31:30 and the set from bit 5 up, so way 1, set 2 is
    // 0x40000040. Ways form the outer loop, and a single barrier follows all 1024 operations.
    std::vector<CacheOp> l1;
    for (uint32_t way = 0; way < 4; way++)
        for (uint32_t set = 0; set < 256; set++) l1.push_back({K::L1InvalidateSetWay, way << 30 | set << 5});
    l1.push_back({K::Dsb, 0});

    auto off = startedBoard();
    EXPECT_EQ(logged(*off, "KesiRTSL_CacheInvalidateEntireDataCache", {}), l1);

    // The MMU stays off here. Unlike the range routines, the whole-cache invalidate does its
    // level-2 part whenever the controller is enabled, without asking whether an address is
    // cacheable.
    auto on = startedBoard(withL2(true));
    on->startTrace();
    uint64_t before = on->clock().nowPs();
    auto ops = logged(*on, "KesiRTSL_CacheInvalidateEntireDataCache", {});
    auto t = on->stopTrace();
    EXPECT_EQ(ops, cat({{{K::L2InvalidateWay, 0xFFFF}}, kSync, l1}));
    // The way invalidate is polled until it reads 0, which takes the controller's time.
    auto l2 = kesi::test::flash::accesses(t, {"L2CC"});
    // Guards the indexing below. The first access is left unchecked; after it come the way
    // invalidate, at least one poll of the same register, and the sync as the last access.
    ASSERT_GE(l2.size(), 4u);
    EXPECT_EQ(l2[1], kesi::test::flash::W("L2CC", 0x77C, 0xFFFF));
    EXPECT_EQ(l2[2], kesi::test::flash::R("L2CC", 0x77C));
    EXPECT_EQ(l2.back(), kesi::test::flash::W("L2CC", 0x730, 1));
    // Only a lower bound, since the interval also covers the level-1 loop.
    EXPECT_GE(on->clock().nowPs() - before, L2CacheController::kInvalidateByWayPs);
}

// ---- translation and cacheability -----------------------------------------------------------

TEST(MmuTranslation, OnlyTheWindowAtEF000000MapsElsewhere) {
    // The window is 0x20000 bytes long: 0xEF01FFFF is 0x1FFFF past its start and gives 0xDFFFFFFF.
    // The addresses just below and just above it must come back unchanged, as does any address
    // that no row covers.
    struct Case {
        uint32_t va, pa;
    } cases[] = {
        {0xEF000000, 0xDFFE0000}, {0xEF01FFFF, 0xDFFFFFFF}, {0xEF020000, 0xEF020000}, {0xEEFFFFFF, 0xEEFFFFFF},
        {0xE0000000, 0xE0000000}, {0xE0012000, 0xE0012000}, {0xEC170074, 0xEC170074}, {0xF0002000, 0xF0002000},
        {0x04287000, 0x04287000}, {0x00000000, 0x00000000}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    auto b = startedBoard();
    for (const auto& c : cases) EXPECT_EQ(callOk(*b, "KesiRTSL_MmuVirtToPhys", {c.va}), c.pa) << std::hex << c.va;

    // User rows come after the fixed ones, in order; a count of 0 or a null table means none.
    userMap(*b, {{0x10000000, 0x70000000, 0x1000, 0}, {0x10000000, 0x71000000, 0x2000, 0}, {0xEF000000, 0x1, 0x10, 0}});
    // Both of the first two rows cover this address, and the earlier one wins.
    EXPECT_EQ(callOk(*b, "KesiRTSL_MmuVirtToPhys", {0x10000010}), 0x70000010u);
    // Past the first row's 0x1000 bytes but within the second's 0x2000, so the search goes on:
    // 0x71000000 + 0x1010.
    EXPECT_EQ(callOk(*b, "KesiRTSL_MmuVirtToPhys", {0x10001010}), 0x71001010u);
    EXPECT_EQ(callOk(*b, "KesiRTSL_MmuVirtToPhys", {0xEF000004}), 0xDFFE0004u) << "the fixed window wins";
    // The table is valid here and only the count is 0; further down the count is 1 and the table
    // null. Either alone must disable the user rows.
    userMap(*b, {{0x10000000, 0x70000000, 0x1000, 0}}, 0);
    EXPECT_EQ(callOk(*b, "KesiRTSL_MmuVirtToPhys", {0x10000010}), 0x10000010u);
    setUserMap(*b, 0, 1);
    EXPECT_EQ(callOk(*b, "KesiRTSL_MmuVirtToPhys", {0x10000010}), 0x10000010u);
}

TEST(MmuCacheability, OuterCacheableRowsWithMmuAndDataCacheOn) {
    // Exactly one byte past a row of size 0x100 at 0x10000000, so the "outside the row" case also
    // checks that a row's end is exclusive.
    constexpr uint32_t kVa = 0x10000100;
    // The TEX field starts at bit 12 of Attr. With its bit 2 clear, the Cached bit (0x8) decides;
    // with it set, Cached is ignored and the lower two TEX bits decide. So 0x4008 is not cacheable
    // although Cached is set, while 0x5000 is cacheable without it.
    struct Case {
        const char* what;
        std::optional<uint32_t> sctlr;
        std::vector<std::array<uint32_t, 4>> rows;
        uint32_t address;
        // 0 means cacheable and -1 not cacheable, so the result must not be read as a boolean.
        int32_t result;
    } cases[] = {
        {"MMU and cache off", std::nullopt, {{0x10000000, 0x10000000, 0x1000, kCached}}, kVa, -1},
        {"MMU on, data cache off", 0x00C50079, {{0x10000000, 0x10000000, 0x1000, kCached}}, kVa, -1},
        {"data cache on, MMU off", 0x00C5007C, {{0x10000000, 0x10000000, 0x1000, kCached}}, kVa, -1},
        {"fixed windows are never cacheable", kSctlrOn, {}, 0xE0001000, -1},
        {"DRAM outside every window", kSctlrOn, {}, 0x04287000, -1},
        {"Cached, TEX 0", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x0008}}, kVa, 0},
        {"Cached, TEX 1", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x1008}}, kVa, 0},
        {"Cached with TEX bit 2", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x4008}}, kVa, -1},
        {"TEX 4", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x4000}}, kVa, -1},
        {"TEX 5", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x5000}}, kVa, 0},
        {"TEX 7", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x7000}}, kVa, 0},
        {"buffered only", kSctlrOn, {{0x10000000, 0x10000000, 0x1000, 0x0004}}, kVa, -1},
        {"outside the row", kSctlrOn, {{0x10000000, 0x10000000, 0x100, kCached}}, kVa, -1},
        {"an uncacheable covering row does not end the search",
         kSctlrOn,
         {{0x10000000, 0x10000000, 0x1000, 0x611}, {0x10000000, 0x20000000, 0x1000, kCached}},
         kVa,
         0},
        {"nor does a fixed window", kSctlrOn, {{0xE0000000, 0xE0000000, 0x1000, kCached}}, 0xE0000100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board per case, because SCTLR comes from the board's configuration. Level 2 is off
        // throughout: the answer depends on the MMU state and the map, not on whether the
        // controller is enabled.
        auto b = startedBoard(withL2(false, c.sctlr));
        userMap(*b, c.rows);
        // The call's result is unsigned, so -1 arrives as 0xFFFFFFFF and needs the cast.
        EXPECT_EQ(static_cast<int32_t>(callOk(*b, "KesiRTSL_MmuIsL2Cacheable", {c.address})), c.result);
    }
}

// ---- the board's cache model ----------------------------------------------------------------

TEST(CacheModel, EveryMaintenanceInstructionOfTheImageIsHooked) {
    // An instruction kind without hooked sites would simply be absent from the logs, and the
    // sequence tests would then blame the firmware for it.
    auto b = startedBoard();
    for (K kind : {K::L1Invalidate, K::L1Clean, K::L1Flush, K::L1InvalidateSetWay, K::Dsb})
        EXPECT_GT(b->caches().hookedSites(kind), 0u) << cacheOpName(kind);
}

TEST(CacheModel, DmaNeedsACleanBeforeItReadsAndAFlushBeforeItWrites) {
    struct Case {
        const char* what;
        const char* maintenance;  // routine run on [buf, buf + 64) first, or none
        // Relative to `buf`. With 65 bytes the last one falls in the line at buf + 64, which the
        // 64-byte clean did not cover, so a single byte is enough for a violation.
        uint32_t dmaOffset, dmaLen;
        bool deviceWrites, ok;
    } cases[] = {
        {"read after clean", "KesiRTSL_CacheCleanDataCacheRange", 0, 64, false, true},
        {"read after flush", "KesiRTSL_CacheFlushDataCacheRange", 8, 40, false, true},
        {"read without maintenance", nullptr, 0, 64, false, false},
        {"read after invalidate", "KesiRTSL_CacheInvalidateDataCacheRange", 0, 64, false, false},
        {"read past the cleaned lines", "KesiRTSL_CacheCleanDataCacheRange", 0, 65, false, false},
        {"write after flush", "KesiRTSL_CacheFlushDataCacheRange", 0, 64, true, true},
        {"write after clean", "KesiRTSL_CacheCleanDataCacheRange", 0, 64, true, false},
        {"write after invalidate", "KesiRTSL_CacheInvalidateDataCacheRange", 0, 64, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Maintenance state is kept per board and used up by accesses, so cases sharing a board
        // would influence each other.
        auto b = startedBoard();
        if (!c.ok) b->expectGuestErrors({GuestErrorKind::Coherence});
        // Scratch memory from alloc() would not do, as it goes unchecked until it is first
        // maintained and the case without maintenance would pass.
        uint32_t buf = b->symbol("g_FioBuf") + 0x1000;  // the program's own memory
        if (c.maintenance) callOk(*b, c.maintenance, {buf, 64});
        std::vector<uint8_t> data(c.dmaLen, 0x5A);
        if (c.deviceWrites)
            b->dmaWrite(buf + c.dmaOffset, data.data(), data.size());
        else
            b->dmaRead(buf + c.dmaOffset, data.data(), data.size());
        EXPECT_EQ(b->caches().violations().empty(), c.ok);
    }
}

TEST(CacheModel, EachDeviceAccessUsesUpTheMaintenance) {
    auto b = startedBoard();
    b->expectGuestErrors({GuestErrorKind::Coherence});
    // Aligned to 32 so that the 64 bytes are exactly two lines.
    uint32_t buf = b->alloc(64, 32);
    uint8_t bytes[64] = {};
    // Harness scratch memory is written behind the CPU: unchecked until the firmware maintains it.
    b->dmaRead(buf, bytes, 64);
    b->dmaWrite(buf, bytes, 64);
    EXPECT_TRUE(b->caches().violations().empty());
    // From this call on the two lines are checked, and the clean allows one device read of them.
    callOk(*b, "KesiRTSL_CacheCleanDataCacheRange", {buf, 64});
    b->dmaRead(buf, bytes, 64);
    EXPECT_TRUE(b->caches().violations().empty());
    // Four bytes in the second line suffice, because the previous read used up the clean of both
    // lines.
    b->dmaRead(buf + 32, bytes, 4);
    ASSERT_EQ(b->caches().violations().size(), 1u) << "a second read needs a second clean";
    EXPECT_NE(b->caches().violations()[0].find("not cleaned"), std::string::npos);
    // The report words are written by the engine and never read: no flush is asked for them.
    b->dmaWrite(b->symbol("g_MainDmaRpt"), bytes, 4);
    b->dmaWrite(b->symbol("g_SpareDmaRpt"), bytes, 4);
    // The violations accumulate, so a count still at 1 shows that the two report writes added
    // none.
    EXPECT_EQ(b->caches().violations().size(), 1u);
}

TEST(L2ccModel, ControlComesFromTheBoardAndOtherRegistersAreReported) {
    auto off = startedBoard();
    EXPECT_EQ(off->deviceAs<L2CacheController>("L2CC").control(), 0u);
    auto on = startedBoard(withL2(true));
    EXPECT_EQ(on->deviceAs<L2CacheController>("L2CC").control(), 1u);

    on->expectGuestErrors({GuestErrorKind::Unmodelled});
    uint32_t code = on->alloc(16);
    // r0 is the first call argument, the controller's base 0xF0002000, so the load reads
    // 0xF0002104.
    on->write32(code, 0xE5900104);      // ldr r0, [r0, #0x104] (Auxiliary Control: not modelled)
    on->write32(code + 4, 0xE12FFF1E);  // bx lr
    // An unmodelled read is recorded but does not stop the program, so the routine still returns.
    ASSERT_EQ(on->callAddress(code, {0xF0002000}).exit, Exit::Returned);
    ASSERT_EQ(on->unmodelledAccesses().size(), 1u);
    EXPECT_EQ(on->unmodelledAccesses()[0].block, "L2CC");
    EXPECT_EQ(on->unmodelledAccesses()[0].offset, 0x104u);
}

TEST(L2ccModel, CacheIdNamesTheControllerAndIsReadOnly) {
    auto b = startedBoard();
    CpuBus cpu(*b);
    EXPECT_EQ(cpu.read(KESI_L2CC_BASE_ADDR), 0x410000C8u) << "implementer 0x41, L2C-310, r3p2";
    // Checked before the write, so the single entry expected afterwards can only come from the
    // write.
    EXPECT_TRUE(b->unmodelledAccesses().empty());
    b->expectGuestErrors({GuestErrorKind::Unmodelled});
    cpu.write(KESI_L2CC_BASE_ADDR, 0);
    ASSERT_EQ(b->unmodelledAccesses().size(), 1u) << "a write is not served";
    EXPECT_EQ(b->unmodelledAccesses()[0].reg, "CacheId");
    EXPECT_EQ(cpu.read(KESI_L2CC_BASE_ADDR), 0x410000C8u);
}

// The counterpart of the whole-cache invalidate, which polls the register until it reads 0. Here
// the sync follows the way invalidate at once, while the controller is still busy.
TEST(L2ccModel, MaintenanceWhileTheWaysAreBeingInvalidatedIsAModelError) {
    auto b = startedBoard(withL2(true));
    b->expectGuestErrors({GuestErrorKind::Model});
    uint32_t code = b->alloc(32);
    b->write32(code, 0xE3A01801);       // mov r1, #0x10000
    // 0xFFFF takes two instructions because an ARM immediate is an 8-bit value with a rotation.
    b->write32(code + 4, 0xE2411001);   // sub r1, r1, #1   (0xFFFF)
    b->write32(code + 8, 0xE580177C);   // str r1, [r0, #0x77C]  Invalidate by Way
    b->write32(code + 12, 0xE3A01001);  // mov r1, #1
    b->write32(code + 16, 0xE5801730);  // str r1, [r0, #0x730]  Cache Sync, without the poll
    b->write32(code + 20, 0xE12FFF1E);  // bx lr
    RunResult r = b->callAddress(code, {0xF0002000});
    // Unlike an unmodelled access, this ends the run with its own exit kind, and the detail text
    // names the operation that was still in progress.
    EXPECT_EQ(r.exit, Exit::ModelError) << describe(r);
    EXPECT_NE(r.detail.find("Invalidate by Way"), std::string::npos) << r.detail;
}
