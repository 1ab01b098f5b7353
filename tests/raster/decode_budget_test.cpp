// The decode budget: the allowance any file may spend, what decoded bytes pay for beyond it, refusals that charge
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

TEST(DecodeBudget, DecodedBytesPayUpToWhatTheirCodedBytesCanStandFor)
{
    struct Case {
        CodingScheme scheme;
        std::uint64_t rowBytes;
        std::uint64_t decoded;   // what the decoder wrote into the picture from 1000 coded bytes
        std::uint64_t paid;      // what that pays for
        std::uint64_t read = 0;  // of the coded bytes, those whose reading it pays for
    };
    const std::uint64_t deflateMost = 1000 * DecodedBytesPerCodedByte(CodingScheme::kDeflate);
    for (const Case c : {
             Case{CodingScheme::kStored, 0, 1000, 1000},
             Case{CodingScheme::kStored, 0, 5000, 1000},  // more than the bytes can stand for is not believed
             Case{CodingScheme::kDeflate, 0, 7, 7},
             Case{CodingScheme::kDeflate, 0, deflateMost + 1, deflateMost},
             Case{CodingScheme::kOther, 0, 0, 0},  // bytes that decoded nothing pay nothing, however many
             Case{CodingScheme::kFax, 100000, UINT64_MAX, 1000 * DecodedBytesPerCodedByte(CodingScheme::kFax, 100000),
                  1000},
             // One fax row of 100 bytes (800 pixels) pays for reading at most a byte a pixel and 4 of its end of line.
             Case{CodingScheme::kFax, 100, 100, 100, 804},
             Case{CodingScheme::kJpeg2000, 0, 5000, 5000},
         }) {
        CDecodeBudget budget;
        budget.PayDecoded(c.decoded, 1000, c.scheme, c.rowBytes);
        EXPECT_EQ(budget.MemoryLimit(), CDecodeBudget::kAllowanceBytes + c.paid * BytesPerDecodedByte(c.scheme));
        EXPECT_EQ(budget.WorkLimit(), CDecodeBudget::kAllowanceSteps + c.paid * StepsPerDecodedByte(c.scheme) +
                                          c.read * StepsPerCodedByte(c.scheme));
        EXPECT_TRUE(budget.ChargeMemory(budget.MemoryLimit()));
        EXPECT_FALSE(budget.ChargeMemory(1));
    }
    // Group 4 codes a row like the one above it in a bit, whatever its width: a byte stands for 8 rows, wide or
    // narrow.
    EXPECT_EQ(DecodedBytesPerCodedByte(CodingScheme::kFax, 100000), 800000u);
    EXPECT_EQ(DecodedBytesPerCodedByte(CodingScheme::kFax, 1), 8u);
    // OpenJPEG holds more for a decoded byte than the decoders without a figure of their own.
    EXPECT_GT(BytesPerDecodedByte(CodingScheme::kJpeg2000), BytesPerDecodedByte(CodingScheme::kDeflate));
}

TEST(DecodeBudget, HostileSumsSaturate)
{
    CDecodeBudget budget;
    budget.PayDecoded(UINT64_MAX, UINT64_MAX, CodingScheme::kOther);
    budget.PayDecoded(UINT64_MAX, UINT64_MAX, CodingScheme::kFax, UINT64_MAX);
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
    budget.PayDecoded(UINT64_MAX, 1000, CodingScheme::kDeflate);
    const std::uint64_t paid = 1000 * DecodedBytesPerCodedByte(CodingScheme::kDeflate);
    EXPECT_EQ(budget.MemoryLimit(), CDecodeBudget::kAllowanceBytes / 16 + paid * CDecodeBudget::kBytesPerDecodedByte);
    EXPECT_EQ(budget.WorkLimit(),
              CDecodeBudget::kAllowanceSteps / 16 + paid * StepsPerDecodedByte(CodingScheme::kDeflate));
    CDecodeBudget::DivideAllowances(0);  // taken as 1: the whole allowances again
    EXPECT_EQ(CDecodeBudget().MemoryLimit(), CDecodeBudget::kAllowanceBytes);
}

// A fuzzer's unit may spend no more than twice the divided allowance, however much its data pay for, and a little
// credit still takes it past the allowance.
TEST(DecodeBudget, DividedSpendingHoldsTheCreditToTheDividedAllowance)
{
    CDecodeBudget::DivideSpending(16);
    CDecodeBudget little, much;
    little.PayDecoded(UINT64_MAX, 1000, CodingScheme::kDeflate);
    const std::uint64_t paid = 1000 * DecodedBytesPerCodedByte(CodingScheme::kDeflate);
    EXPECT_EQ(little.MemoryLimit(),
              CDecodeBudget::kAllowanceBytes / 16 + paid * CDecodeBudget::kBytesPerDecodedByte / 16);
    much.PayDecoded(UINT64_MAX, UINT64_MAX, CodingScheme::kDeflate);
    EXPECT_EQ(much.MemoryLimit(), CDecodeBudget::kAllowanceBytes / 16 * 2);
    EXPECT_EQ(much.WorkLimit(), CDecodeBudget::kAllowanceSteps / 16 * 2);
    // Dividing the allowances alone leaves the credit whole again.
    CDecodeBudget::DivideAllowances(1);
    EXPECT_EQ(much.WorkLimit(), UINT64_MAX);
}

// The work every budget of a thread charged is what a benchmark sets against the time its decodes took: only
// what was charged counts, not what was refused.
TEST(DecodeBudget, ThreadCountsTheWorkCharged)
{
    const std::uint64_t before = CDecodeBudget::StepsChargedOnThread();
    CDecodeBudget budget;
    EXPECT_TRUE(budget.ChargeWork(1000));
    EXPECT_FALSE(budget.ChargeWork(UINT64_MAX));
    CDecodeBudget another;
    EXPECT_TRUE(another.ChargeWork(24));
    EXPECT_EQ(CDecodeBudget::StepsChargedOnThread() - before, 1024u);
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
