/*
 * Converts text between code pages and UTF-16 along two paths: a table lookup for Windows-1252,
 * and iconv for the pages IconvName has a name for. The iconv path passes through UTF-32LE, so
 * surrogate pairs are split and joined here, not by iconv. Each direction builds its result in a
 * local string and moves it to the caller's only on success, so a failed conversion leaves the
 * output text as it was.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace qv::platform {

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

const char* IconvName(unsigned aCodePage) {
  switch (aCodePage) {
  case 936: return "CP936";
  case 950: return "BIG5";
  case 949: return "CP949";
  default: return nullptr;
  }
}

bool IsAnsi(unsigned aCodePage) { return aCodePage == CP_ACP || aCodePage == kAnsiCodePage; }

class Iconv {
public:
  Iconv(const char* aTo, const char* aFrom) : fHandle(iconv_open(aTo, aFrom)) {}
  ~Iconv() {
    if (Valid())
      iconv_close(fHandle);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure as (iconv_t)-1, not null, and such a handle must not reach
  // iconv_close.
  bool Valid() const { return fHandle != reinterpret_cast<iconv_t>(-1); }
  iconv_t Handle() const { return fHandle; }

private:
  iconv_t fHandle;
};

// Above U+FFFF a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
// give 0xD83D and lower ten bits 0x200 give 0xDE00.
void AppendCodePoint(std::u16string& aOut, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    aOut += static_cast<char16_t>(0xD800 + (cp >> 10));
    aOut += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    aOut += static_cast<char16_t>(cp);
  }
}

bool DecodeIconv(const char* aName, std::string_view aBytes, std::u16string& aText, bool aRejectInvalid) {
  Iconv cd("UTF-32LE", aName);
  if (!cd.Valid())
    return false;
  std::u16string out;
  char* in = const_cast<char*>(aBytes.data());
  size_t inLeft = aBytes.size();
  while (inLeft > 0) {
    unsigned char buf[256];
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd.Handle(), &in, &inLeft, &o, &oLeft);
    // Saved at once, because appending to the string below may allocate and change errno.
    const int err = errno;
    for (const unsigned char* q = buf; q + 4 <= reinterpret_cast<unsigned char*>(o); q += 4)
      AppendCodePoint(out, char32_t(q[0]) | char32_t(q[1]) << 8 | char32_t(q[2]) << 16 | char32_t(q[3]) << 24);
    // E2BIG only means that buf is full (64 code points); iconv has already moved in and inLeft
    // forward, so the next round carries on from there.
    if (r != static_cast<size_t>(-1) || err == E2BIG)
      continue;
    // An invalid or incomplete sequence: one byte at a time is skipped.
    if (aRejectInvalid)
      return false;
    out += u'\uFFFD';
    ++in;
    --inLeft;
    // Puts the descriptor back in its initial state, so that decoding starts afresh after the
    // skipped byte.
    iconv(cd.Handle(), nullptr, nullptr, nullptr, nullptr);
  }
  aText = std::move(out);
  return true;
}

} // namespace

bool IsSupportedCodePage(unsigned aCodePage) { return IsAnsi(aCodePage) || IconvName(aCodePage) != nullptr; }

bool MultiByteToUtf16(unsigned aCodePage, std::string_view aBytes, std::u16string& aText, bool aRejectInvalid) {
  if (IsAnsi(aCodePage)) {
    std::u16string out;
    out.reserve(aBytes.size());
    for (unsigned char b : aBytes) {
      char16_t c = b;
      if (b >= 0x80 && b <= 0x9F)
        c = kCp1252High[b - 0x80];
      // A zero from the table means undefined, as for 0x81 (index 1), while a zero byte in the
      // input is a real NUL and passes through.
      if (c == 0 && b != 0) {
        if (aRejectInvalid)
          return false;
        c = u'\uFFFD';
      }
      out += c;
    }
    aText = std::move(out);
    return true;
  }
  const char* name = IconvName(aCodePage);
  return name && DecodeIconv(name, aBytes, aText, aRejectInvalid);
}

bool Utf16ToMultiByte(unsigned aCodePage, std::u16string_view aText, std::string& aBytes, bool* aUsedDefault) {
  if (aUsedDefault)
    *aUsedDefault = false;
  const char* name = IconvName(aCodePage);
  if (!IsAnsi(aCodePage) && !name)
    return false;
  std::unique_ptr<Iconv> cd;
  if (name) {
    cd = std::make_unique<Iconv>(name, "UTF-32LE");
    if (!cd->Valid())
      return false;
  }
  std::string out;
  auto fallback = [&] {
    out += '?';
    if (aUsedDefault)
      *aUsedDefault = true;
  };
  for (size_t i = 0; i < aText.size(); ++i) {
    char32_t cp = aText[i];
    // Joins a pair and steps over its second half: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
    // U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF) {
      fallback();
      continue;
    }
    if (!name) {
      // These code points equal their 1252 bytes. U+0080 to U+009F do not, so they go to the table
      // search and end as the default character.
      if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        out += static_cast<char>(cp);
        continue;
      }
      bool found = false;
      for (unsigned b = 0; b < 32 && !found; ++b)
        if (kCp1252High[b] != 0 && kCp1252High[b] == cp) {
          out += static_cast<char>(0x80 + b);
          found = true;
        }
      if (!found)
        fallback();
      continue;
    }
    // Laid out by shifts, so the bytes match UTF-32LE whatever the machine's byte order.
    unsigned char in4[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                            static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
    char* in = reinterpret_cast<char*>(in4);
    size_t inLeft = 4;
    char buf[16];
    char* o = buf;
    size_t oLeft = sizeof buf;
    if (iconv(cd->Handle(), &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
      iconv(cd->Handle(), nullptr, nullptr, nullptr, nullptr);
      fallback();
      continue;
    }
    out.append(buf, static_cast<size_t>(o - buf));
  }
  aBytes = std::move(out);
  return true;
}

} // namespace qv::platform
