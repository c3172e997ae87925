#pragma once
// Character classes of the runtime library over Unicode code points.
namespace qv {

// Any Unicode letter (the general categories L*).
bool IsLetter(char32_t aCodePoint);

} // namespace qv
