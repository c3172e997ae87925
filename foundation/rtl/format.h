#pragma once
// The runtime's format routine: "%" [index ":"] ["-"] [width] ["." prec] type
// with types d u x e f g n m p s, "*" for width or precision taken from the
// arguments, "%%" for a percent sign. A format that does not fit its arguments
// raises EConvertError.
#include "foundation/rtl/exception.h"
#include "foundation/rtl/varrec.h"

#include <string>
#include <string_view>

namespace qv {

QV_DECLARE_EXCEPTION(EConvertError, Exception);

std::string Format(std::string_view aFormat, TVarArgs aArgs);

// "%d" of an integer, fixed notation of a double with `decimals` decimals.
std::string IntToStr(int64_t aValue);
std::string FloatToStrF(double aValue, int aDecimals);
// General form with 15 significant digits as stored texts use it:
// "1.5", "1E20", "1.5E-5".
std::string FloatToStr(double aValue);

} // namespace qv
