#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <map>

namespace qv::platform {

namespace {

const char* CharsetOf(uint32_t aCodePage) {
  switch (aCodePage) {
  case CP_ACP:
  case 1252: return "CP1252";
  case 936: return "CP936";
  case 949: return "CP949";
  case 950: return "CP950";
  case 10000: return "MACINTOSH";
  case 10001: return "SHIFT_JIS";
  case 10002: return "BIG5";
  case 10003: return "EUC-KR";
  case 65001: return "UTF-8";
  default: return nullptr;
  }
}

// iconv descriptors keep conversion state, so each thread has its own.
class Converters {
public:
  ~Converters() {
    for (auto& [page, cd] : fOpen)
      if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
  }
  iconv_t Get(uint32_t aCodePage) {
    auto it = fOpen.find(aCodePage);
    if (it == fOpen.end()) {
      const char* charset = CharsetOf(aCodePage);
      it = fOpen.emplace(aCodePage, charset ? iconv_open("UTF-8", charset) : reinterpret_cast<iconv_t>(-1)).first;
    }
    return it->second;
  }

private:
  std::map<uint32_t, iconv_t> fOpen;
};

} // namespace

bool CodePageToUtf8(uint32_t aCodePage, std::string_view aBytes, std::string& aText) {
  aText.clear();
  thread_local Converters converters;
  iconv_t cd = converters.Get(aCodePage);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(aBytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(aBytes.data());
  size_t inLeft = aBytes.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        const size_t used = static_cast<size_t>(outPtr - out.data());
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      return false;
    }
  }
  out.resize(static_cast<size_t>(outPtr - out.data()));
  aText = std::move(out);
  return true;
}

} // namespace qv::platform
