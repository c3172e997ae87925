/*
 * Turns the notes, ratings and tags of fonts into XML text and reads such text back into a list of
 * font items. Saving goes through SaveToString, which escapes the free text and normalises line
 * breaks; the file and stream methods carry the finished text. Loading goes through
 * LoadFromString, which checks the encoding, parses with pugixml and hands each font element to
 * ReadFontItem. The parser leaves entity references raw, and they are decoded here. Items are
 * appended as they are read, so after an error the list may hold part of a file and must not be
 * used.
 */
#include "service/lettermill/userdatamanager/xml.h"

#include "foundation/rtl/stream.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"
#include "service/utils/taglist.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr const char* kLineBreak = "\r\n";

// Ignores case, which the format relies on: SaveToString writes "DATA" while LoadFromString looks
// for "Data".
bool SameName(const pugi::xml_node& aNode, const char* aName) { return ::strcasecmp(aNode.name(), aName) == 0; }

// Bytes from 0x80 up are accepted as they come, so a name with multi-byte UTF-8 characters passes
// without being decoded. Digits, '-' and '.' may follow but not start a name: "a1" is a name, "1a"
// is not.
bool IsNameChar(char c, bool aFirst) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':')
    return true;
  return !aFirst && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

// A character reference's value; none when it is not one a document may hold.
std::optional<uint32_t> CharacterReference(std::string_view aBody) {
  // The body still has its '#' but no '&' or ';'. "#x41" is hexadecimal with digits "41", giving 4
  // * 16 + 1 = 65; "#65" is decimal and gives the same character.
  const bool hex = aBody.size() > 1 && (aBody[1] == 'x');
  std::string_view digits = aBody.substr(hex ? 2 : 1);
  // Eight digits is the most that cannot overflow value: FFFFFFFF just fits 32 bits, and 99999999
  // is well below that.
  if (digits.empty() || digits.size() > 8)
    return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
  }
  // Zero, values past the end of Unicode and the surrogate range D800 to DFFF are no characters,
  // so the caller keeps such a reference as literal text.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return value;
}

// The value of raw character data: the five predefined entities and
// character references as their characters, any other entity reference as
// its own name (nothing is ever looked up in a DTD), everything else as it
// stands.
void AppendDecoded(std::string& aOut, std::string_view aRaw) {
  std::size_t p = 0;
  while (p < aRaw.size()) {
    const std::size_t amp = aRaw.find('&', p);
    if (amp == std::string_view::npos) {
      aOut.append(aRaw.substr(p));
      return;
    }
    aOut.append(aRaw.substr(p, amp - p));
    const std::size_t semi = aRaw.find(';', amp + 1);
    // With no ';' left the body stays empty, neither branch below applies, and the '&' is kept as
    // plain text.
    const std::string_view body =
        semi == std::string_view::npos ? std::string_view() : aRaw.substr(amp + 1, semi - amp - 1);
    bool done = false;
    if (!body.empty() && body[0] == '#') {
      if (auto value = CharacterReference(body)) {
        aOut += Utf32ToUtf8(std::u32string(1, static_cast<char32_t>(*value)));
        done = true;
      }
    } else if (!body.empty()) {
      bool name = true;
      for (std::size_t i = 0; i < body.size() && name; ++i)
        name = IsNameChar(body[i], i == 0);
      // Only a well-formed name is replaced. In "a & b; c" the body starts with a space, so the
      // text stays as it is.
      if (name) {
        if (body == "lt")
          aOut += '<';
        else if (body == "gt")
          aOut += '>';
        else if (body == "amp")
          aOut += '&';
        else if (body == "apos")
          aOut += '\'';
        else if (body == "quot")
          aOut += '"';
        else
          aOut.append(body);
        done = true;
      }
    }
    if (done) {
      p = semi + 1;
    } else {
      // Only the '&' is consumed, so a reference later in the same stretch is still found. For
      // "&a&lt;" the first body is "a&lt", which is no name; '&' is written, scanning resumes at
      // 'a', and "&lt;" then decodes, giving "&a<".
      aOut += '&';
      p = amp + 1;
    }
  }
}

// An element's value: its text and CDATA children with entity references
// resolved as above; line breaks are LF (the parser has already turned CR LF
// and a lone CR into LF).
std::string ElementValue(const pugi::xml_node& aElement) {
  std::string text;
  // A value can be split over several text and CDATA nodes, which are joined in document order.
  // CDATA is appended undecoded because "&lt;" inside it means those four characters. Child
  // elements and comments add nothing.
  for (pugi::xml_node child : aElement.children()) {
    if (child.type() == pugi::node_pcdata)
      AppendDecoded(text, child.value());
    else if (child.type() == pugi::node_cdata)
      text.append(child.value());
  }
  return text;
}

// A value with every LF written as CR LF.
std::string LfAsCrLf(std::string_view aValue) {
  std::string out;
  // Reserves the exact result length, one extra byte per LF: "a\nb" needs 3 + 1 = 4.
  out.reserve(aValue.size() + static_cast<std::size_t>(std::count(aValue.begin(), aValue.end(), '\n')));
  for (char c : aValue) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// An element's text: its value with every LF as CR LF.
std::string ElementText(const pugi::xml_node& aElement) { return LfAsCrLf(ElementValue(aElement)); }

[[noreturn]] void UnknownElement(const pugi::xml_node& aElement) {
  TFontDataExchanger::RaiseError("Unknown attribute <%s>.", {std::string(aElement.name())});
}

// Each line break of a text (CR LF, LF or CR) as CR LF.
std::string WithCRLF(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '\r') {
      out += kLineBreak;
      // The LF of a CR LF pair is skipped so that the pair counts as one break; "\r\n\n" gives two
      // breaks, not three.
      if (i + 1 < aText.size() && aText[i + 1] == '\n')
        ++i;
    } else if (c == '\n') {
      out += kLineBreak;
    } else {
      out += c;
    }
  }
  return out;
}

// The "$" prefix marks the digits as hexadecimal. Text that does not convert gives 0 instead of an
// error, so a damaged UID never stops a whole import.
int32_t HexPart(std::string_view aText) {
  int32_t value = 0;
  if (!TryStrToInt("$" + std::string(aText), value))
    return 0;
  return value;
}

// Fills the item from its child elements in whatever order they come. An absent child leaves the
// field's default, a repeated one overwrites the earlier value, and an unknown one ends the
// reading. aNumber serves only the error message.
void ReadFontItem(TFontDataItem& aItem, const pugi::xml_node& aFontItem, std::size_t aNumber) {
  for (pugi::xml_node child : aFontItem.children()) {
    // Whitespace between elements arrives as text nodes, because LoadFromString asks the parser to
    // keep it.
    if (child.type() != pugi::node_element)
      continue;
    if (SameName(child, "UID")) {
      aItem.SetUID(ElementText(child));
    } else if (SameName(child, "Note")) {
      // Counted as the file holds it: a line break is one character however
      // it is written, so a note that was within the bound when it was
      // stored is within it when it comes back.
      const std::string value = ElementValue(child);
      if (Utf16Length(value) > TFontDataExchanger::kMaxNoteLength)
        TFontDataExchanger::RaiseError("The note of font item %d is longer than %d characters.",
                                       {static_cast<int64_t>(aNumber),
                                        static_cast<int64_t>(TFontDataExchanger::kMaxNoteLength)});
      // Converted only after the length check, so the stored text may be longer than the bound:
      // 4096 bare line breaks pass and become 8192 characters.
      aItem.Comment = LfAsCrLf(value);
    } else if (SameName(child, "Rating")) {
      aItem.Rating = StrToInt(ElementText(child));
    } else if (SameName(child, "Tags")) {
      aItem.Tags = ElementText(child);
    } else {
      UnknownElement(child);
    }
  }
}

// Every how many items a reading looks at its abort flag.
constexpr std::size_t kAbortCheckInterval = 256;

// A file descriptor closed with its scope.
class TFileHandle {
public:
  explicit TFileHandle(int aFd) : fFd(aFd) {}
  ~TFileHandle() {
    if (fFd >= 0)
      ::close(fFd);
  }
  // Copying is forbidden because two handles on one descriptor would close it twice, and the
  // second close could hit a descriptor opened meanwhile.
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Fd() const { return fFd; }

private:
  int fFd;
};

// Opens a file that must be a regular file (O_NONBLOCK: a FIFO planted at the
// name must not hold the thread); aFail raises with the reason.
template <class TFail>
int OpenRegularFile(const std::string& aFileName, int aFlags, TFail aFail) {
  // The mode 0666 counts only when aFlags has O_CREAT, and the process umask narrows it.
  const int fd = ::open(aFileName.c_str(), aFlags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0)
    aFail(std::strerror(errno));
  struct stat st{};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // The reason is taken before close, which may change errno.
    const char* reason = known ? "Not a regular file" : std::strerror(errno);
    ::close(fd);
    // No TFileHandle owns the descriptor yet, hence the close by hand above. aFail must not
    // return, or the caller would be given a closed descriptor.
    aFail(reason);
  }
  return fd;
}

} // namespace

// ---- TFontDataItem ----

std::string TFontDataItem::UID() const {
  // The casts make negative values print as their 32-bit pattern, so -1 becomes FFFFFFFF and no
  // minus sign is confused with the separating dashes.
  return SafeFormat("%.8X-%.8X-%.8X-%.4X", {static_cast<uint32_t>(Sig2), static_cast<uint32_t>(Size),
                                            static_cast<uint32_t>(Modified), static_cast<uint32_t>(FileIndex)});
}

// "FFFFFFFF-00011170-00010000-0002" gives Size 70000 and Modified 65536 in the loop, and the rest
// "0002" gives FileIndex 2. A missing dash or an empty part returns early, keeping the fields
// already set.
void TFontDataItem::SetUID(std::string_view aText) {
  int32_t* fields[3] = {&Sig2, &Size, &Modified};
  std::string_view rest = aText;
  for (int32_t* field : fields) {
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0)
      return;
    *field = HexPart(rest.substr(0, dash));
    rest = rest.substr(dash + 1);
  }
  FileIndex = HexPart(rest);
}

// ---- TFontDataExchanger ----

void TFontDataExchanger::AddFontExportData(int32_t aFontId, std::string aFullFontName, std::string aTags,
                                           int32_t aRating, std::string aComment, int32_t aModified, int32_t aSize,
                                           int32_t aSignature, int32_t aFileIndex) {
  auto item = std::make_unique<TFontDataItem>();
  item->FontId = aFontId;
  item->FullFontName = std::move(aFullFontName);
  item->Tags = std::move(aTags);
  item->Rating = aRating;
  item->Comment = std::move(aComment);
  item->Modified = aModified;
  item->Size = aSize;
  item->Sig2 = aSignature;
  item->FileIndex = aFileIndex;
  fFontDataList.push_back(std::move(item));
}

// Works byte by byte, which is sound for UTF-8 because the five characters are ASCII and never
// occur inside a multi-byte sequence. AppendDecoded is its inverse.
std::string TFontDataExchanger::Escape(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string TFontDataExchanger::SaveToString() const {
  std::string text = "\xEF\xBB\xBF";
  // Break conversion covers the whole line, so line breaks inside a note also come out as CR LF.
  // The parser folds them to LF on reading and LfAsCrLf restores them.
  auto line = [&text](const std::string& aLine) {
    text += WithCRLF(aLine);
    text += kLineBreak;
  };
  line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  line("<DATA>");
  line(SafeFormat("  <%s>", {"GlyphwardenData"}));
  line(SafeFormat("      <Version>%d</Version>", {kWriteVersion}));
  line(SafeFormat("      <Name>%s</Name>", {Escape(Name)}));
  line("      <FontItems>");
  for (const auto& item : fFontDataList) {
    line("        <FontItem>");
    line(SafeFormat("          <UID>%s</UID>", {item->UID()}));
    // The note is an argument and not part of the format, so a '%' in it stays plain text.
    line(SafeFormat("          <Note>%s</Note>", {Escape(item->Comment)}));
    line(SafeFormat("          <Rating>%d</Rating>", {item->Rating}));
    line(SafeFormat("          <Tags>%s</Tags>", {Escape(item->Tags)}));
    line("        </FontItem>");
  }
  line("      </FontItems>");
  line(SafeFormat("  </%s>", {"GlyphwardenData"}));
  line("</DATA>");
  return text;
}

void TFontDataExchanger::SaveToStream(TStream& aStream) const {
  const std::string text = SaveToString();
  aStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TFontDataExchanger::SaveToFile(const std::string& aFileName) const {
  // The text is built before the file is opened, so a failure while building it leaves an existing
  // file untouched.
  const std::string text = SaveToString();
  auto fail = [&aFileName](const char* aReason) {
    throw EFCreateError(SafeFormat("Cannot create file \"%s\". %s", {aFileName, aReason}));
  };
  // O_TRUNC is left out on purpose: opening must not empty a file that another writer may hold.
  const TFileHandle file(OpenRegularFile(aFileName, O_WRONLY | O_CREAT | O_NOFOLLOW, fail));
  const int fd = file.Fd();
  // The lock is taken without waiting and lasts until the descriptor closes. It is advisory, so it
  // keeps out only writers that also use flock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    fail(errno == EWOULDBLOCK ? "The file is in use by another writer" : std::strerror(errno));
  // Emptied only once the lock is held; the other order would destroy what another writer is
  // saving.
  if (::ftruncate(fd, 0) != 0)
    fail(std::strerror(errno));
  std::size_t done = 0;
  // A write may take only part of the data or be interrupted by a signal, so the loop goes on from
  // what was written. A write of zero bytes is reported as a full disk, since errno says nothing
  // then.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw EWriteError(SafeFormat("Cannot write file \"%s\". %s", {aFileName, std::strerror(n < 0 ? errno : ENOSPC)}));
    done += static_cast<std::size_t>(n);
  }
}

void TFontDataExchanger::CheckAborted() const {
  // Relaxed order is enough because the flag guards no other data. Without a flag the check does
  // nothing.
  if (fAbort && fAbort->load(std::memory_order_relaxed))
    RaiseError("Reading was cancelled.");
}

void TFontDataExchanger::LoadFromFile(const std::string& aFileName, int64_t aMaxSize) {
  auto fail = [&aFileName](const char* aReason) {
    throw EFOpenError(SafeFormat("Cannot open file \"%s\". %s", {aFileName, aReason}));
  };
  auto tooLarge = [&aFileName, aMaxSize]() {
    RaiseError("The file \"%s\" is larger than the largest import allowed (%d bytes).", {aFileName, aMaxSize});
  };
  const TFileHandle file(OpenRegularFile(aFileName, O_RDONLY, fail));
  const int fd = file.Fd();
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    throw EReadError(SafeFormat("Cannot read file \"%s\". %s", {aFileName, std::strerror(errno)}));
  // A negative bound means no limit, and a file of exactly aMaxSize bytes is accepted.
  if (aMaxSize >= 0 && st.st_size > aMaxSize)
    tooLarge();
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EReadError(SafeFormat("Cannot read file \"%s\". %s", {aFileName, std::strerror(errno)}));
    if (n == 0)
      break;
    // A file that grows while it is read is held to the same bound.
    if (aMaxSize >= 0 && static_cast<int64_t>(text.size()) + n > aMaxSize)
      tooLarge();
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block of at most 64 KiB, so a stop need not wait for the rest of a large
    // file.
    CheckAborted();
  }
  LoadFromString(text);
}

void TFontDataExchanger::LoadFromStream(TStream& aStream) {
  // Reads from the stream's current position to its end, not from its start; a position at or past
  // the end gives an empty text.
  const int64_t size = aStream.Size() - aStream.Position();
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  aStream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  LoadFromString(text);
}

void TFontDataExchanger::LoadFromString(std::string_view aText) {
  Clear();
  CheckAborted();
  // The file is UTF-8 text: anything else is refused whole rather than read
  // with replacement characters in place of what could not be decoded.
  if (const std::size_t bad = InvalidUtf8At(aText); bad != std::string_view::npos)
    RaiseError("The file is not valid UTF-8 text (an invalid byte sequence at offset %d).",
               {static_cast<int64_t>(bad)});
  pugi::xml_document document;
  // Entities are resolved by ElementText (never from a DTD: pugixml reads a
  // DOCTYPE only to skip it); whitespace-only notes are user data too.
  const unsigned options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_ws_pcdata;
  // The encoding is fixed to UTF-8, as already checked above, so the parser neither guesses it nor
  // follows another one named in the declaration.
  const pugi::xml_parse_result parsed = document.load_buffer(aText.data(), aText.size(), options, pugi::encoding_utf8);
  // The parse itself cannot be interrupted, so the flag is looked at right before and right after
  // the longer steps.
  CheckAborted();
  if (!parsed)
    RaiseError("XML parse error: %s at offset %d", {std::string(parsed.description()), static_cast<int64_t>(parsed.offset)});
  for (pugi::xml_node data : document.children()) {
    if (data.type() != pugi::node_element || !SameName(data, "Data"))
      continue;
    // Other elements at this level are skipped, whereas an unknown element inside a section or a
    // font item raises an error.
    for (pugi::xml_node section : data.children()) {
      if (section.type() != pugi::node_element || !SameName(section, "GlyphwardenData"))
        continue;
      for (pugi::xml_node element : section.children()) {
        if (element.type() != pugi::node_element)
          continue;
        if (SameName(element, "Version")) {
          Version = StrToInt(ElementText(element));
        } else if (SameName(element, "Name")) {
          // Cut first and trimmed second, so leading blanks count towards the 32 characters.
          Name = std::string(Trim(LeftChars(ElementText(element), kMaxNameLength)));
        } else if (SameName(element, "FontItems")) {
          for (pugi::xml_node fontItem : element.children()) {
            if (fontItem.type() != pugi::node_element || !SameName(fontItem, "FontItem"))
              continue;
            // True for sizes 0, 256, 512 and so on, which keeps the check cheap on long lists.
            if (fFontDataList.size() % kAbortCheckInterval == 0)
              CheckAborted();
            // Added before it is filled, so that size() is the item's position counted from one,
            // as the error message for a long note needs it.
            fFontDataList.push_back(std::make_unique<TFontDataItem>());
            ReadFontItem(*fFontDataList.back(), fontItem, fFontDataList.size());
          }
        } else {
          UnknownElement(element);
        }
      }
    }
  }
}

// Copies by way of the file text, so only what the format carries arrives: FontId and FullFontName
// keep their defaults, and the reading checks, such as the note bound, apply to the source's data
// too.
void TFontDataExchanger::Assign(const TFontDataExchanger& aSource) { LoadFromString(aSource.SaveToString()); }

} // namespace qv
