#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <map>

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
  case 950: return "CP950";
  case 949: return "CP949";
  case 10000: return "MACINTOSH";
  case 10001: return "SHIFT_JIS";
  case 10002: return "BIG5";
  case 10003: return "EUC-KR";
  case 65001: return "UTF-8";
  default: return nullptr;
  }
}

bool IsAnsi(unsigned aCodePage) { return aCodePage == CP_ACP || aCodePage == kAnsiCodePage; }

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// iconv descriptors keep conversion state and are costly to open, so each
// thread keeps its own, one per code page and direction, for its life.
class Converters {
public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (auto& [key, cd] : fOpen)
      if (cd != kNoConverter)
        iconv_close(cd);
  }
  // A reset converter from (aToUtf32 true) or to the code page; kNoConverter
  // when iconv lacks it.
  iconv_t Get(unsigned aCodePage, bool aToUtf32) {
    const auto key = std::make_pair(aCodePage, aToUtf32);
    auto it = fOpen.find(key);
    if (it == fOpen.end()) {
      const char* name = IconvName(aCodePage);
      iconv_t cd = !name ? kNoConverter : aToUtf32 ? iconv_open("UTF-32LE", name) : iconv_open(name, "UTF-32LE");
      it = fOpen.emplace(key, cd).first;
    }
    if (it->second != kNoConverter)
      iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    return it->second;
  }

private:
  std::map<std::pair<unsigned, bool>, iconv_t> fOpen;
};

Converters& ThreadConverters() {
  thread_local Converters converters;
  return converters;
}

// Decodes aBytes into code points, handed to aEmit one by one. An undefined
// byte or sequence fails with aRejectInvalid, else it becomes U+FFFD and one
// byte is skipped.
template <class Emit>
bool Decode(unsigned aCodePage, std::string_view aBytes, bool aRejectInvalid, Emit&& aEmit) {
  if (IsAnsi(aCodePage)) {
    for (unsigned char b : aBytes) {
      char32_t c = b;
      if (b >= 0x80 && b <= 0x9F)
        c = kCp1252High[b - 0x80];
      if (c == 0 && b != 0) {
        if (aRejectInvalid)
          return false;
        c = U'\uFFFD';
      }
      aEmit(c);
    }
    return true;
  }
  iconv_t cd = ThreadConverters().Get(aCodePage, true);
  if (cd == kNoConverter)
    return false;
  char* in = const_cast<char*>(aBytes.data());
  size_t inLeft = aBytes.size();
  while (inLeft > 0) {
    unsigned char buf[256];
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof buf;
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    const int err = errno;
    for (const unsigned char* q = buf; q + 4 <= reinterpret_cast<unsigned char*>(o); q += 4)
      aEmit(char32_t(q[0]) | char32_t(q[1]) << 8 | char32_t(q[2]) << 16 | char32_t(q[3]) << 24);
    if (r != static_cast<size_t>(-1) || err == E2BIG)
      continue;
    if (aRejectInvalid)
      return false;
    aEmit(U'\uFFFD');
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

void AppendUtf16(std::u16string& aOut, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    aOut += static_cast<char16_t>(0xD800 + (cp >> 10));
    aOut += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    aOut += static_cast<char16_t>(cp);
  }
}

void AppendUtf8(std::string& aOut, char32_t cp) {
  if (cp < 0x80) {
    aOut += static_cast<char>(cp);
  } else if (cp < 0x800) {
    aOut += static_cast<char>(0xC0 | (cp >> 6));
    aOut += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (cp >> 12));
    aOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (cp >> 18));
    aOut += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

} // namespace

bool IsSupportedCodePage(unsigned aCodePage) { return IsAnsi(aCodePage) || IconvName(aCodePage) != nullptr; }

bool MultiByteToUtf16(unsigned aCodePage, std::string_view aBytes, std::u16string& aText, bool aRejectInvalid) {
  std::u16string out;
  out.reserve(aBytes.size());
  if (!Decode(aCodePage, aBytes, aRejectInvalid, [&](char32_t c) { AppendUtf16(out, c); }))
    return false;
  aText = std::move(out);
  return true;
}

bool CodePageToUtf8(uint32_t aCodePage, std::string_view aBytes, std::string& aText) {
  aText.clear();
  std::string out;
  out.reserve(aBytes.size());
  if (!Decode(aCodePage, aBytes, true, [&](char32_t c) { AppendUtf8(out, c); }))
    return false;
  aText = std::move(out);
  return true;
}

bool Utf16ToMultiByte(unsigned aCodePage, std::u16string_view aText, std::string& aBytes, bool* aUsedDefault) {
  if (aUsedDefault)
    *aUsedDefault = false;
  const bool ansi = IsAnsi(aCodePage);
  iconv_t cd = ansi ? kNoConverter : ThreadConverters().Get(aCodePage, false);
  if (!ansi && cd == kNoConverter)
    return false;
  std::string out;
  auto fallback = [&] {
    out += '?';
    if (aUsedDefault)
      *aUsedDefault = true;
  };
  for (size_t i = 0; i < aText.size(); ++i) {
    char32_t cp = aText[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF) {
      fallback();
      continue;
    }
    if (ansi) {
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
    unsigned char in4[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                            static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
    char* in = reinterpret_cast<char*>(in4);
    size_t inLeft = 4;
    char buf[16];
    char* o = buf;
    size_t oLeft = sizeof buf;
    if (iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      fallback();
      continue;
    }
    out.append(buf, static_cast<size_t>(o - buf));
  }
  aBytes = std::move(out);
  return true;
}

} // namespace qv::platform
