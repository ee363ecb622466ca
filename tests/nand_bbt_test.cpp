// The bad-block table on the board: building it from the markers, placing and finding the two
// copies, loading a copy, the live table's rewrites, and the status queries.
#include "NandManagerTest.h"

using namespace kesi::board;
using namespace kesi::test;
using namespace kesi::test::nand;

namespace {

class Bbt : public NandManagerTest {};

}  // namespace

TEST_F(Bbt, CleanDeviceGetsMainCopyInTheTopBlockAndMirrorBelowIt) {
    EXPECT_EQ(bbtExistCall(), 0);
    EXPECT_EQ(bbtExist(), 1);
    EXPECT_EQ(copyBlock(mainDesc()), 2047u);
    EXPECT_EQ(copyBlock(mirrDesc()), 2046u);
    EXPECT_EQ(copyPattern(2047), "Bbt2");
    EXPECT_EQ(copyPattern(2046), "3tbB");
    EXPECT_EQ(lines(), (std::vector<std::string>{"\r\nScanning device to create bad blocks table.",
                                                 "\r\nNo bad block found."}));
}
