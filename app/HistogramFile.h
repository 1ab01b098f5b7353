#pragma once
// Histogram files (*.hst) of the hidden functions: the counts of a data file's physical values between two
// levels in N classes, one "%li\t%.4lf" line per class (count, upper bound of the class), lines ended by
// CR LF.
//
// Where the historic program left it undefined: a value equal to the high level counts in the last class,
// equal levels give no histogram, and the class count is held to 1..1,000,000. Low above high leaves no
// value between them: every class counts 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CNOAADataFile;

inline constexpr std::int32_t kMinHistogramClasses = 1;
inline constexpr std::int32_t kMaxHistogramClasses = 1000000;

enum HISTOGRAM_RESULT : int {
    HISTOGRAM_OK = 0,
    HISTOGRAM_NO_DATA_FILE = 1,
    HISTOGRAM_EQUAL_LEVELS = 2,
    HISTOGRAM_BAD_LEVELS = 3,  // a level that is not finite
};

// The class count in force for a stored setting.
std::int32_t HistogramClassCount(std::int32_t setting);

// The class of a physical value, -1 when it lies outside [low, high] (or is not a number). Needs low < high.
std::int32_t HistogramClassOf(double value, double low, double high, std::int32_t classes);

// Counts the pixels of the file: mask codes (negative raw values) and values that do not convert are
// skipped (an uncalibrated file gives all zeros). counts gets HistogramClassCount(classes) entries.
int ComputeHistogram(CNOAADataFile* file, double low, double high, std::int32_t classes,
                     std::vector<std::uint32_t>& counts);

// The file's text.
std::string FormatHistogram(const std::vector<std::uint32_t>& counts, double low, double high);

// 0 written; 1 an empty path; 2 the file could not be written whole (an old file stays as it was).
int WriteHistogramFile(const std::vector<std::uint32_t>& counts, double low, double high, const std::string& path,
                       std::string* error = nullptr);

// The name with ".hst" appended unless it already ends so.
std::string WithHistogramExtension(std::string name);
