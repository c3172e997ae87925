#pragma once
// Turning values into text without ever raising: every formatted error
// message goes through SafeFormat, so a bad format cannot hide the error
// being reported.
#include "foundation/rtl/varrec.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

std::string SafeFormat(std::string_view aFormat, TVarArgs aArgs);

// Unit systems of the size formatters.
enum TByteUnitSystem : int { busDecimal = 0, busBinaryIEC = 1, busBinaryLetters = 2 };

std::string FormatBytes(std::string_view aFormat, int aDecimals, int aSystem, uint64_t aValue);
std::string FormatMemorySize(int aSystem, int aDecimals, uint64_t aValue);
std::string FormatByteSizeText(uint64_t aValue);
std::string FormatNumberOrHex(bool aHex, int64_t aValue);
void UpperFirstChar(std::string& aText);

} // namespace qv
