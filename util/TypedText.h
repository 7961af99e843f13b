// TypedText: the texts of the typed values (CConfigFile::ReadBool, ReadInteger64,
// ReadDouble and their writes): what each reads and what each writes, in the C locale
// whatever the program's.
#ifndef CONFIGFILE_UTIL_TYPEDTEXT_H
#define CONFIGFILE_UTIL_TYPEDTEXT_H

#include <string>
#include <string_view>

namespace util {

// Each reads the whole of `text`, blanks around it aside, into `value` and returns null;
// else returns why not, as a phrase ("the value is not an integer"), and leaves `value`.
// A truth value: 1/0, true/false, yes/no, on/off, in any case of letters.
const char* ParseBool(std::string_view text, bool& value);
// A decimal integer in the range of long long: an optional sign, then digits.
const char* ParseInteger64(std::string_view text, long long& value);
// A decimal floating-point number ("1.5", "-2.5e-3", "inf", "nan"), an optional sign first:
// no hexadecimal form, no decimal comma. Out of range: beyond the largest finite double, or
// so small that not even the smallest subnormal one holds it.
const char* ParseDouble(std::string_view text, double& value);

// "1" or "0".
std::string BoolText(bool value);
// Decimal, "-" for negatives.
std::string Integer64Text(long long value);
// The shortest decimal text that ParseDouble reads back as the same double ("0.1", "1e+300",
// "-0", "inf", "nan").
std::string DoubleText(double value);

}  // namespace util

#endif  // CONFIGFILE_UTIL_TYPEDTEXT_H
