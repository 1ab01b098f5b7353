// The decode budget: the allowance any file may spend, what coded bytes pay for beyond it, refusals that charge
// nothing, and sums that saturate instead of wrapping; and the table's figures held against a real coder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "raster/DecodeBudget.h"

namespace {

TEST(DecodeBudget, AllowanceIsSpentWhateverTheDataAndNothingBeyondIt)
{
    CDecodeBudget budget;
    EXPECT_TRUE(budget.ChargeMemory(CDecodeBudget::kAllowanceBytes - 1));
    EXPECT_TRUE(budget.ChargeMemory(1));
    EXPECT_FALSE(budget.AffordsMemory(1));
    EXPECT_FALSE(budget.ChargeMemory(1));
    // A refusal charges nothing, so a smaller request after it is judged on what was really spent.
    EXPECT_EQ(budget.MemorySpent(), CDecodeBudget::kAllowanceBytes);
    budget.ReleaseMemory(100);
    EXPECT_TRUE(budget.ChargeMemory(100));

    EXPECT_TRUE(budget.ChargeWork(CDecodeBudget::kAllowanceSteps));
    EXPECT_FALSE(budget.ChargeWork(1));
    EXPECT_EQ(budget.WorkSpent(), CDecodeBudget::kAllowanceSteps);
}

TEST(DecodeBudget, CodedBytesPayAtTheirSchemesRateForBothMeters)
{
    struct Case {
        CodingScheme scheme;
        std::uint64_t rowBytes;
    };
    for (const Case c : {Case{CodingScheme::kStored, 0}, Case{CodingScheme::kDeflate, 0},
                         Case{CodingScheme::kJpegHuffman, 0}, Case{CodingScheme::kFax, 100000}}) {
        CDecodeBudget budget;
        budget.Pay(1000, c.scheme, c.rowBytes);
        const std::uint64_t decoded = 1000 * DecodedBytesPerCodedByte(c.scheme, c.rowBytes);
        EXPECT_EQ(budget.MemoryLimit(), CDecodeBudget::kAllowanceBytes + decoded * CDecodeBudget::kBytesPerDecodedByte);
        EXPECT_EQ(budget.WorkLimit(), CDecodeBudget::kAllowanceSteps + decoded * CDecodeBudget::kStepsPerDecodedByte);
        EXPECT_TRUE(budget.ChargeMemory(budget.MemoryLimit()));
        EXPECT_FALSE(budget.ChargeMemory(1));
    }
    // Group 4 codes a row like the one above it in a bit, so wide rows pay more than the figure of the schemes
    // without one.
    EXPECT_EQ(DecodedBytesPerCodedByte(CodingScheme::kFax, 100000), 800000u);
    EXPECT_EQ(DecodedBytesPerCodedByte(CodingScheme::kFax, 1), DecodedBytesPerCodedByte(CodingScheme::kOther));
}

TEST(DecodeBudget, HostileSumsSaturate)
{
    CDecodeBudget budget;
    budget.Pay(UINT64_MAX, CodingScheme::kOther);
    budget.Pay(UINT64_MAX, CodingScheme::kFax, UINT64_MAX);
    EXPECT_EQ(budget.MemoryLimit(), UINT64_MAX);
    EXPECT_EQ(budget.WorkLimit(), UINT64_MAX);
    EXPECT_TRUE(budget.ChargeMemory(UINT64_MAX - 1));
    EXPECT_FALSE(budget.ChargeMemory(2));

    CDecodeBudget unpaid;
    EXPECT_FALSE(unpaid.ChargeMemory(UINT64_MAX));
    EXPECT_FALSE(unpaid.ChargeWork(UINT64_MAX));
    EXPECT_EQ(unpaid.MemorySpent(), 0u);
}

TEST(DecodeBudget, DividedAllowancesLeaveWhatTheDataPayFor)
{
    CDecodeBudget::DivideAllowances(16);
    CDecodeBudget budget;
    budget.Pay(1000, CodingScheme::kDeflate);
    const std::uint64_t paid = 1000 * DecodedBytesPerCodedByte(CodingScheme::kDeflate);
    EXPECT_EQ(budget.MemoryLimit(), CDecodeBudget::kAllowanceBytes / 16 + paid * CDecodeBudget::kBytesPerDecodedByte);
    EXPECT_EQ(budget.WorkLimit(), CDecodeBudget::kAllowanceSteps / 16 + paid * CDecodeBudget::kStepsPerDecodedByte);
    CDecodeBudget::DivideAllowances(0);  // taken as 1: the whole allowances again
    EXPECT_EQ(CDecodeBudget().MemoryLimit(), CDecodeBudget::kAllowanceBytes);
}

// zlib at its best on the most compressible data stays within the table's figure for Deflate: a figure below
// what the coder reaches would refuse honest files past the allowance.
TEST(DecodeBudget, DeflateFigureHoldsWhatZlibReaches)
{
    const std::vector<std::uint8_t> zeros(std::size_t(64) << 20, 0);
    uLongf coded = compressBound(uLong(zeros.size()));
    std::vector<std::uint8_t> out(coded);
    ASSERT_EQ(compress2(out.data(), &coded, zeros.data(), uLong(zeros.size()), Z_BEST_COMPRESSION), Z_OK);
    EXPECT_LE(zeros.size() / coded, DecodedBytesPerCodedByte(CodingScheme::kDeflate));
    // ... and the figure is not loose by more than the stream's own framing.
    EXPECT_GE(zeros.size() / coded * 100, DecodedBytesPerCodedByte(CodingScheme::kDeflate) * 99);
}

}  // namespace
