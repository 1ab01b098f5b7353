#pragma once
// Number texts of the interface, always in the C locale (GTK sets the process locale at start, and the
// status texts and clipboard texts must not change with it).
#include <cstdint>
#include <string>
#include <string_view>

namespace pelisk {

// "%.<precision>f" of a value; "inf", "-inf" and "nan" for values that are not finite.
std::string FormatFixed(double value, int precision);
// "%G" of a value (six significant digits, trailing zeros dropped, an upper-case exponent letter).
std::string FormatGeneralUpper(double value);
// Every '.' of the text becomes ','. The clipboard texts for spreadsheets with decimal commas are made by
// formatting in the C locale and swapping the point, never by switching the process locale.
std::string WithDecimalCommas(std::string text);

// A number typed into a dialog, read in the C locale: blanks around it and a leading '+' allowed, nothing
// else. False for anything that is not a whole finite number (ParseTypedNumber) or whole integer.
bool ParseTypedNumber(std::string_view text, double& value);
bool ParseTypedInteger(std::string_view text, long long& value);

}  // namespace pelisk
