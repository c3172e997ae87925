#include "foundation/ncl/translationrepository.h"

#include "foundation/ncl/languagemanager.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

const char* const kContribute =
    "Corrections and translations into further languages are welcome: please write to the Quorvane team "
    "through the Help menu of the program (Contact us).";

// The single %s is filled by SafeFormat in ExportPendingTranslations with the description of the
// language, so the text must keep exactly this one placeholder.
const char* const kInstruction =
    "Can you please translate the text enclosed within all double quotes to %s, while keeping the same plain text "
    "format?  Please be mindful that an '&' symbol may be used for access key functionality, so it should be "
    "preserved appropriately in the translation.";

// Folds only A to Z and leaves all other bytes alone, so the result does not depend on the locale
// and valid UTF-8 stays valid.
std::string FoldCase(std::string_view aName) {
  std::string folded(aName);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

bool StartsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.substr(0, aPrefix.size()) == aPrefix;
}

// Names of the states in files, in the order of the enumerations.
constexpr const char* kItemStates[] = {"used", "unused", "ignored"};
// The state functions below cast between position and enumeration value, and the names are stored
// in master files: reordering a list changes the meaning of states, renaming one makes older files
// fall back to the default.
constexpr const char* kLangSetStates[] = {"default", "included", "excluded", "dangling"};

// A missing attribute arrives as an empty name, matches nothing and gives the default, just like
// an unknown name.
template <class E, size_t N>
E StateFromName(const char* const (&aNames)[N], std::string_view aName, E aDefault) {
  for (size_t i = 0; i < N; ++i)
    if (aName == aNames[i])
      return static_cast<E>(i);
  return aDefault;
}

const char* ItemStateName(TItemState aState) { return kItemStates[static_cast<size_t>(aState)]; }
// The default has to be Used, because SaveToMasterFile writes no state attribute for used elements
// and properties.
TItemState ItemStateFromName(std::string_view aName) { return StateFromName(kItemStates, aName, TItemState::Used); }
const char* LangSetStateName(TLangSetState aState) { return kLangSetStates[static_cast<size_t>(aState)]; }
// Included is the state that SaveToMasterFile leaves out, so it is the default here.
TLangSetState LangSetStateFromName(std::string_view aName) {
  return StateFromName(kLangSetStates, aName, TLangSetState::Included);
}

// Written in UTC with whole seconds, in the form that ParseIsoTime reads back.
std::string IsoTime(std::chrono::system_clock::time_point aTime) {
  const std::time_t t = std::chrono::system_clock::to_time_t(aTime);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Changes aTime only on success, so a caller can preset the value to keep for a missing or
// malformed time.
bool ParseIsoTime(const char* aText, std::chrono::system_clock::time_point& aTime) {
  std::tm tm{};
  char zone = 0;
  // The seventh field must be the letter Z straight after the seconds, so times with an offset or
  // with fractions are refused. %2d also accepts a sign, hence the tests for negative values
  // below.
  if (std::sscanf(aText, "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &zone) != 7 ||
      zone != 'Z')
    return false;
  // Within the clock's range (nanoseconds since 1970 end in 2262).
  if (tm.tm_year < 1970 || tm.tm_year > 2200 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 ||
      tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60 || tm.tm_hour < 0 || tm.tm_min < 0 ||
      tm.tm_sec < 0)
    return false;
  // struct tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4. The range
  // checks above work on the numbers as written and must come first.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1))
    return false;
  aTime = std::chrono::system_clock::from_time_t(t);
  return true;
}

// A whole number of at most 9 digits, else -1.
int SmallNumber(std::string_view aText) {
  // Nine digits reach at most 999999999, which fits into an int, so the loop needs no overflow
  // check.
  if (aText.empty() || aText.size() > 9)
    return -1;
  int value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The index of a "Forms[n]" property, -1 when it is not a number.
int FormIndex(std::string_view aProperty) {
  // The prefix test makes sure the text is not empty before back() is called. With the closing
  // bracket the text has at least 7 characters, so the length below cannot go under zero.
  if (!StartsWith(aProperty, "Forms[") || aProperty.back() != ']')
    return -1;
  // Takes what is between the brackets: "Forms[12]" has 9 characters, so 2 are read from position
  // 6. "Forms[]" gives an empty number and so -1.
  return SmallNumber(aProperty.substr(6, aProperty.size() - 7));
}

// The main text goes under the bare element name, other properties add theirs: "Main.Button" and
// "Main.Button.Hint". SplitTranslationKey takes such keys apart again, where an empty property
// stands for "Text".
std::string EntryKey(const TTranslationElement& aElement, const TTranslationProperty& aProperty) {
  return aProperty.fName == "Text" ? aElement.fName : aElement.fName + "." + aProperty.fName;
}

std::string EntryLine(const std::string& aKey, const std::string& aText) {
  return aKey + " = \"" + EscapeTranslationText(aText) + "\";";
}

// Puts breaks between the lines only; callers that want one at the end add an empty last line.
std::string JoinLines(const std::vector<std::string>& aLines) {
  std::string text;
  for (size_t i = 0; i < aLines.size(); ++i) {
    if (i)
      text += '\n';
    text += aLines[i];
  }
  return text;
}

// Tells a missing file from an unreadable one: the first gives an empty text with aExists false,
// the second raises. Anything that is not a regular file counts as missing.
std::string ReadWholeFile(const std::string& aFileName, bool& aExists) {
  std::error_code ec;
  aExists = fs::is_regular_file(aFileName, ec);
  if (!aExists)
    return {};
  std::ifstream in(aFileName, std::ios::binary);
  std::string bytes;
  if (in)
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof())
    throw ETranslationRepository(SafeFormat("Cannot read %s: %s", {aFileName, std::strerror(errno)}));
  return bytes;
}

// The lines of a file in the translation-file grammar; none when it is missing.
std::vector<std::string> ReadLines(const std::string& aFileName) {
  // The flag is not needed here, since a missing file gives empty bytes and these decode to no
  // lines.
  bool exists = false;
  const std::string bytes = ReadWholeFile(aFileName, exists);
  try {
    return DecodeTranslationLines(bytes, aFileName);
  } catch (const ETranslation& e) {
    // Raised again under this unit's own exception type with the message unchanged, so callers
    // have only one type to handle for file trouble.
    throw ETranslationRepository(e.Message());
  }
}

// Writes a file whole: a temporary file beside it, flushed, then renamed over
// it, so a failed write leaves the old file as it was.
void WriteFileReplacing(const std::string& aFileName, const std::string& aBytes) {
  // The temporary file sits in the same folder because rename cannot move a file to another file
  // system. mkstemp replaces the six X in place, so it needs a writable string.
  std::string temp = aFileName + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    throw ETranslationRepository(SafeFormat("Cannot write %s: %s", {aFileName, std::strerror(errno)}));
  size_t done = 0;
  int error = 0;
  // write may take only part of the data, so done advances by what was really written. An
  // interrupted call sets no error and is simply tried again.
  while (done < aBytes.size() && !error) {
    const ssize_t n = ::write(fd, aBytes.data() + done, aBytes.size() - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      error = errno;
  }
  // mkstemp creates the file readable by its owner alone, and rename would carry that over to the
  // final file.
  if (!error && ::fchmod(fd, 0644) != 0)
    error = errno;
  // Flushed before the rename, so that the final name does not come to stand for data that has not
  // yet reached the disk.
  if (!error && ::fsync(fd) != 0)
    error = errno;
  // The descriptor is closed on every path, but an earlier error is kept, as it names the real
  // cause.
  if (::close(fd) != 0 && !error)
    error = errno;
  if (!error && ::rename(temp.c_str(), aFileName.c_str()) != 0)
    error = errno;
  if (error) {
    ::unlink(temp.c_str());
    // Uses the saved code instead of errno, which the unlink before it may have changed.
    throw ETranslationRepository(SafeFormat("Cannot write %s: %s", {aFileName, std::strerror(error)}));
  }
}

void DeleteFileIfPresent(const std::string& aFileName) {
  std::error_code ec;
  // remove returns false without an error code when there was nothing to delete, and that counts
  // as success.
  if (!fs::remove(aFileName, ec) && ec)
    throw ETranslationRepository(SafeFormat("Cannot delete %s: %s", {aFileName, ec.message()}));
}

bool EntryBefore(const TExportedTranslationItem& a, const TExportedTranslationItem& b) {
  return LessOrdinal(a.fElement, b.fElement);
}

} // namespace

// --- lists ----------------------------------------------------------------------

const TLanguageTranslation* TLanguageTranslations::FindByLang(const std::string& aLang) const {
  for (const TLanguageTranslation& t : fList)
    if (t.fLang == aLang)
      return &t;
  return nullptr;
}

// Keeps one text for each language: an existing one is replaced, so the last call wins.
void TLanguageTranslations::ForceSet(const std::string& aLang, const std::string& aText) {
  for (TLanguageTranslation& t : fList)
    if (t.fLang == aLang) {
      t.fText = aText;
      return;
    }
  AddSet(aLang, aText);
}

TTranslationProperty* TTranslationProperties::FindByName(const std::string& aName) const {
  for (const auto& property : fList)
    if (property->fName == aName)
      return property.get();
  return nullptr;
}

TTranslationProperty& TTranslationProperties::AddProperty(const std::string& aName) {
  fList.push_back(std::make_unique<TTranslationProperty>());
  fList.back()->fName = aName;
  return *fList.back();
}

// Gives back the existing property, so translations already attached to it survive a new
// recording.
TTranslationProperty& TTranslationProperties::ForceProperty(const std::string& aName) {
  TTranslationProperty* property = FindByName(aName);
  return property ? *property : AddProperty(aName);
}

void TTranslationProperties::ForceUsed(const std::string& aName, const std::string& aText) {
  TTranslationProperty& property = ForceProperty(aName);
  property.fText = aText;
  property.fItemState = TItemState::Used;
}

void TTranslationProperties::ForceUsed(const std::string& aName, const std::vector<std::string>& aItems) {
  // Old entries are marked first and those still present are revived below. A list that shrinks
  // from five entries to three keeps [3] and [4] as unused, with their translations, in case they
  // return.
  MarkUnused(aName);
  for (size_t i = 0; i < aItems.size(); ++i)
    ForceUsed(SafeFormat("%s[%d]", {aName, i}), aItems[i]);
}

void TTranslationProperties::ForceUsed(const std::string& aName, const std::string& aForm0, const std::string& aForm1) {
  ForceUsed(aName + "[0]", aForm0);
  // A source has only a singular and one other text, so the latter fills forms 1 to 5. That makes
  // six in all, as many as the largest family needs; exports cut off what a language does not use.
  for (int i = 1; i <= 5; ++i)
    ForceUsed(SafeFormat("%s[%d]", {aName, i}), aForm1);
}

// Lists are stored as one property for each entry, so "Items" must also reach "Items[0]",
// "Items[1]" and so on. Single properties need the exact name, otherwise "Text" would also hit
// "TextPrompt".
void TTranslationProperties::MarkUnused(const std::string& aName) {
  const bool list = aName == "Items" || aName == "Columns";
  for (const auto& property : fList)
    if (property->fName == aName || (list && StartsWith(property->fName, aName)))
      property->fItemState = TItemState::Unused;
}

TLanguageInfo* TLanguages::FindByLang(const std::string& aLang) const {
  for (const auto& info : fList)
    if (info->fLang == aLang)
      return info.get();
  return nullptr;
}

// Each entry is its own heap object, so the returned reference stays valid when more languages are
// added.
TLanguageInfo& TLanguages::Add(TLanguageInfo aInfo) {
  fList.push_back(std::make_unique<TLanguageInfo>(std::move(aInfo)));
  return *fList.back();
}

// --- recording ------------------------------------------------------------------

TTranslationRepository::TTranslationRepository() : fCreationTimestamp(std::chrono::system_clock::now()) {}

TTranslationRepository::~TTranslationRepository() = default;

TTranslationElement* TTranslationRepository::FindElement(const std::string& aName) const {
  auto found = fByName.find(FoldCase(aName));
  return found == fByName.end() ? nullptr : found->second;
}

// Elements are found regardless of ASCII case, but the latest spelling is kept for output. The map
// key is folded and so still fits after the name changes. fElements owns the objects on the heap,
// so the pointers in fByName survive its growth.
TTranslationElement& TTranslationRepository::ForceElement(const std::string& aName) {
  if (TTranslationElement* element = FindElement(aName)) {
    element->fName = aName;
    return *element;
  }
  fElements.push_back(std::make_unique<TTranslationElement>());
  TTranslationElement& element = *fElements.back();
  element.fName = aName;
  fByName.emplace(FoldCase(aName), &element);
  return element;
}

// Counts an access and brings an unused element back into use. Ignored is kept, so an element from
// the exclude list stays out of the exports however often the program shows it.
void TTranslationRepository::Touch(TTranslationElement& aElement) {
  aElement.fLastAccessed = std::chrono::system_clock::now();
  ++aElement.fTouched;
  if (aElement.fItemState != TItemState::Ignored)
    aElement.fItemState = TItemState::Used;
}

void TTranslationRepository::Collect(const std::string& aElement, const TLocalizationProperties& aProperties) {
  using enum TItemPropertyType;
  const TItemPropertyTypes found = aProperties.Found();
  // Size and word wrap alone are not worth an element, as there would be nothing to translate.
  if (!found.Contains(Text) && !found.Contains(TextPrompt) && !found.Contains(Hint) && !found.Contains(Items) &&
      !found.Contains(Columns))
    return;
  TTranslationElement& element = ForceElement(aElement);
  Touch(element);
  // Properties change only at the first recording in a run: the rest of
  // the run only counts accesses, which keeps recording cheap.
  if (element.fTouched != 1)
    return;
  element.fWordWrap = found.Contains(WordWrap);
  // Zero means that the size is unknown, and ExportOverflowedTranslations passes over such
  // elements.
  element.fWidth = found.Contains(Size) ? aProperties.Width() : 0;
  element.fHeight = found.Contains(Size) ? aProperties.Height() : 0;
  TTranslationProperties& properties = element.fProperties;
  // Each kind of property is either refreshed or marked unused, so one that the program no longer
  // has drops out of the exports without losing its translations.
  const auto single = [&](TItemPropertyType aType, const char* aName, const std::string& aText) {
    if (found.Contains(aType))
      properties.ForceUsed(aName, aText);
    else
      properties.MarkUnused(aName);
  };
  single(Text, "Text", aProperties.Text());
  single(TextPrompt, "TextPrompt", aProperties.TextPrompt());
  single(Hint, "Hint", aProperties.Hint());
  const auto list = [&](TItemPropertyType aType, const char* aName, const std::vector<std::string>& aList) {
    if (found.Contains(aType))
      properties.ForceUsed(aName, aList);
    else
      properties.MarkUnused(aName);
  };
  list(Items, "Items", aProperties.Items());
  list(Columns, "Columns", aProperties.Columns());
}

void TTranslationRepository::CollectSnippet(const TSnippetRec& aSnippet) {
  TTranslationElement& element = ForceElement(SnippetKey("Snippets.", aSnippet.Name));
  Touch(element);
  // Touch has already counted this call, so 1 means the first recording in this run.
  if (element.fTouched == 1)
    element.fProperties.ForceUsed("Text", aSnippet.Text);
}

void TTranslationRepository::CollectNumberSnippet(const TNumberSnippetRec& aSnippet) {
  TTranslationElement& element = ForceElement(SnippetKey("NumberSnippets.", aSnippet.Name));
  Touch(element);
  // The three-argument ForceUsed creates "Forms[0]" to "Forms[5]" from the two source texts.
  if (element.fTouched == 1)
    element.fProperties.ForceUsed("Forms", aSnippet.Text0, aSnippet.Text1);
}

// The pointers belong to fElements, so the result is good only while the repository keeps its
// elements.
std::vector<const TTranslationElement*> TTranslationRepository::SortedElements() const {
  std::vector<const TTranslationElement*> sorted;
  for (const auto& element : fElements)
    sorted.push_back(element.get());
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return LessOrdinal(a->fName, b->fName); });
  return sorted;
}

// --- master file ----------------------------------------------------------------

void TTranslationRepository::LoadFromMasterFile(const std::string& aFileName) {
  bool exists = false;
  const std::string bytes = ReadWholeFile(aFileName, exists);
  // A missing master file is the normal start of a new project and leaves the repository as it is.
  if (!exists)
    return;
  pugi::xml_document doc;
  // The document type is parsed only to be refused: entities it could
  // declare are never expanded.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed)
    RaiseError("Master file %s cannot be read: %s at offset %d",
               {aFileName, parsed.description(), static_cast<int64_t>(parsed.offset)});
  for (pugi::xml_node node : doc.children())
    if (node.type() == pugi::node_doctype)
      RaiseError("Master file %s declares a document type, which is not allowed", {aFileName});
  const pugi::xml_node data = doc.document_element();
  // Another root element is ignored without an error; nothing has been changed up to here.
  if (FoldCase(data.name()) != "data")
    return;

  const pugi::xml_node meta = data.child("meta");
  fVersion = meta.child("version") ? meta.child("version").text().as_string() : "1.0";
  // The result is not checked on purpose of the call's contract: when the time is missing or
  // malformed, the timestamp set by the constructor stays.
  ParseIsoTime(meta.child("created").text().as_string(), fCreationTimestamp);
  fApplication = meta.child("application").text().as_string();
  fAuthor = meta.child("author").text().as_string();

  const pugi::xml_node project = data.child("project");
  for (pugi::xml_node set : project.child("langsets").children("langset")) {
    const std::string lang = set.attribute("lang").as_string();
    // Languages already defined are updated in place, so loading twice does not double them. The
    // defaults given for the attributes below must match what SaveToMasterFile leaves out.
    TLanguageInfo* info = fLanguageDefinitions.FindByLang(lang);
    if (!info)
      info = &fLanguageDefinitions.Add({lang});
    info->fDescription = set.attribute("description").as_string();
    info->fPluralForms = PluralFormsFromName(set.attribute("pluralforms").as_string("form2a"));
    info->fContributors = set.attribute("contributors").as_string();
    info->fState = LangSetStateFromName(set.attribute("state").as_string("included"));
  }

  for (pugi::xml_node item : project.child("items").children("item")) {
    TTranslationElement& element = ForceElement(item.attribute("name").as_string());
    // An element recorded in this run already has fresher properties.
    const bool fresh = element.fTouched == 0;
    if (fresh) {
      // A missing or malformed width gives -1 from SmallNumber, which max turns into 0, meaning
      // unknown.
      element.fWidth = std::max(0, SmallNumber(item.attribute("width").as_string()));
      element.fHeight = std::max(0, SmallNumber(item.attribute("height").as_string()));
      element.fWordWrap = std::string_view(item.attribute("wordwrap").as_string()) == "true";
      // An exclude list may be loaded before the master file, and its Ignored must not be
      // overwritten by the state stored there.
      if (element.fItemState != TItemState::Ignored)
        element.fItemState = ItemStateFromName(item.attribute("state").as_string());
    }
    for (pugi::xml_node node : item.child("properties").children("property")) {
      // A property without a name is the main text, since SaveToMasterFile leaves out the name
      // "Text".
      TTranslationProperty& property = element.fProperties.ForceProperty(node.attribute("name").as_string("Text"));
      if (fresh) {
        property.fText = node.child("value").text().as_string();
        property.fItemState = ItemStateFromName(node.attribute("state").as_string());
      }
      for (pugi::xml_node translation : node.child("translations").children("translation")) {
        const std::string lang = translation.attribute("lang").as_string();
        // A translation may belong to a language that has no langset. Adding it as dangling keeps
        // its texts through the next save, while Deploy and ExportPendingTranslations pass over
        // that state.
        if (!fLanguageDefinitions.FindByLang(lang))
          fLanguageDefinitions.Add({lang, "unknown", TPluralForms::Form2a, "", TLangSetState::Dangling});
        // A translation already in memory wins over the one in the file, so completed translations
        // loaded earlier are not undone.
        if (!property.fTranslations.FindByLang(lang))
          property.fTranslations.AddSet(lang, translation.text().as_string());
      }
    }
  }
}

namespace {

// Collects the document in memory, as pugixml may hand it over in several pieces. The file is then
// written in one go by WriteFileReplacing.
struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* aData, size_t aSize) override { text.append(static_cast<const char*>(aData), aSize); }
};

void AddTextChild(pugi::xml_node aParent, const char* aName, const std::string& aText) {
  aParent.append_child(aName).text().set(aText.c_str());
}

} // namespace

void TTranslationRepository::SaveToMasterFile(const std::string& aFileName) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node data = doc.append_child("data");

  pugi::xml_node meta = data.append_child("meta");
  // The same fallback as in LoadFromMasterFile, so a repository that never loaded a file still
  // writes a version.
  AddTextChild(meta, "version", fVersion.empty() ? "1.0" : fVersion);
  AddTextChild(meta, "created", IsoTime(fCreationTimestamp));
  AddTextChild(meta, "modified", IsoTime(std::chrono::system_clock::now()));
  AddTextChild(meta, "application", fApplication);
  AddTextChild(meta, "author", fAuthor);
  AddTextChild(meta, "tool", kTool);
  AddTextChild(meta, "toolversion", kToolVersion);

  pugi::xml_node project = data.append_child("project");
  pugi::xml_node langsets = project.append_child("langsets");
  for (size_t i = 0; i < fLanguageDefinitions.Count(); ++i) {
    const TLanguageInfo& info = fLanguageDefinitions.Items(i);
    pugi::xml_node set = langsets.append_child("langset");
    set.append_attribute("lang") = info.fLang.c_str();
    set.append_attribute("description") = info.fDescription.c_str();
    // Attributes with their default value are left out. LoadFromMasterFile fills in the same
    // defaults, so a change to one side needs the other.
    if (info.fPluralForms != TPluralForms::Form2a)
      set.append_attribute("pluralforms") = PluralFormsName(info.fPluralForms).c_str();
    if (!info.fContributors.empty())
      set.append_attribute("contributors") = info.fContributors.c_str();
    if (info.fState != TLangSetState::Included)
      set.append_attribute("state") = LangSetStateName(info.fState);
  }

  pugi::xml_node items = project.append_child("items");
  // Elements of every state are written, so unused and ignored ones keep their translations.
  // Sorting makes the order of the items independent of the order in which the program showed
  // them.
  for (const TTranslationElement* element : SortedElements()) {
    pugi::xml_node item = items.append_child("item");
    item.append_attribute("name") = element->fName.c_str();
    if (element->fWidth > 0)
      item.append_attribute("width") = element->fWidth;
    if (element->fHeight > 0)
      item.append_attribute("height") = element->fHeight;
    if (element->fWordWrap)
      item.append_attribute("wordwrap") = "true";
    if (element->fItemState != TItemState::Used)
      item.append_attribute("state") = ItemStateName(element->fItemState);
    pugi::xml_node properties = item.append_child("properties");
    for (size_t p = 0; p < element->fProperties.Count(); ++p) {
      const TTranslationProperty& property = element->fProperties.Items(p);
      pugi::xml_node node = properties.append_child("property");
      if (property.fName != "Text")
        node.append_attribute("name") = property.fName.c_str();
      if (property.fItemState != TItemState::Used)
        node.append_attribute("state") = ItemStateName(property.fItemState);
      AddTextChild(node, "value", property.fText);
      pugi::xml_node translations = node.append_child("translations");
      for (size_t t = 0; t < property.fTranslations.Count(); ++t) {
        const TLanguageTranslation& translation = property.fTranslations.Items(t);
        pugi::xml_node child = translations.append_child("translation");
        child.append_attribute("lang") = translation.fLang.c_str();
        child.text().set(translation.fText.c_str());
      }
    }
  }

  TStringWriter writer;
  // Control characters other than line breaks and tabs have no place in XML 1.0.
  doc.save(writer, "  ", pugi::format_indent | pugi::format_skip_control_chars, pugi::encoding_utf8);
  WriteFileReplacing(aFileName, writer.text);
}

// --- translation files ------------------------------------------------------------

std::string TTranslationRepository::TranslationFileText(const TLanguageInfo& aLanguage) const {
  // The default language has no translations of its own: its file is made from the source texts.
  const bool source = aLanguage.fState == TLangSetState::Default;
  const int forms = PluralFormCount(aLanguage.fPluralForms);
  std::vector<TExportedTranslationItem> entries;
  for (const auto& element : fElements) {
    if (element->fItemState != TItemState::Used)
      continue;
    for (size_t p = 0; p < element->fProperties.Count(); ++p) {
      const TTranslationProperty& property = element->fProperties.Items(p);
      if (property.fItemState != TItemState::Used)
        continue;
      if (StartsWith(property.fName, "Forms[")) {
        const int index = FormIndex(property.fName);
        // Leaves out forms the language does not have: with form2a, "Forms[0]" and "Forms[1]" are
        // written and "Forms[2]" to "Forms[5]" are not. A malformed index gives -1 and is left out
        // too.
        if (index < 0 || index >= forms)
          continue;
      }
      const TLanguageTranslation* translation = source ? nullptr : property.fTranslations.FindByLang(aLanguage.fLang);
      // Untranslated texts are left out instead of being filled with the source text, so the
      // number of entries shows how far a translation has come.
      if (!source && !translation)
        continue;
      entries.push_back({EntryKey(*element, property), source ? property.fText : translation->fText, {element->fName}});
    }
  }
  // Entries under "Globals." come first, then all others, each group in ordinal order. Comparing
  // the group before the key keeps this a strict order, as std::sort requires.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const bool aGlobal = StartsWith(a.fElement, "Globals.");
    const bool bGlobal = StartsWith(b.fElement, "Globals.");
    return aGlobal != bGlobal ? aGlobal : EntryBefore(a, b);
  });

  std::vector<std::string> lines;
  lines.push_back(EntryLine("_meta.for", fApplication));
  lines.push_back(EntryLine("_meta.author", fAuthor));
  if (!aLanguage.fContributors.empty())
    lines.push_back(EntryLine("_meta.contributors", aLanguage.fContributors));
  lines.push_back(EntryLine("_meta.contribute", kContribute));
  lines.push_back(EntryLine("_meta.language", aLanguage.Description()));
  lines.push_back(EntryLine("_meta.locale", aLanguage.fLang));
  if (aLanguage.fPluralForms != TPluralForms::Form2a)
    lines.push_back(EntryLine("_meta.pluralforms", PluralFormsName(aLanguage.fPluralForms)));
  lines.emplace_back();
  for (const TExportedTranslationItem& entry : entries)
    lines.push_back(EntryLine(entry.fElement, entry.fText));
  return JoinLines(lines);
}

// Writes one file for each default or included language; excluded and dangling ones get none.
// Files are replaced one at a time, so a failure leaves the earlier ones already updated.
void TTranslationRepository::Deploy(const std::string& aFolder) {
  for (size_t i = 0; i < fLanguageDefinitions.Count(); ++i) {
    const TLanguageInfo& info = fLanguageDefinitions.Items(i);
    if (info.fState == TLangSetState::Default || info.fState == TLangSetState::Included)
      WriteFileReplacing((fs::path(aFolder) / ("lang." + info.fLang)).string(), TranslationFileText(info));
  }
}

void TTranslationRepository::ExportPendingTranslations(const std::string& aFolder) {
  for (size_t i = 0; i < fLanguageDefinitions.Count(); ++i) {
    const TLanguageInfo& info = fLanguageDefinitions.Items(i);
    if (info.fState != TLangSetState::Included)
      continue;
    const int forms = PluralFormCount(info.fPluralForms);
    std::vector<TExportedTranslationItem> entries;
    for (const auto& element : fElements) {
      if (element->fItemState != TItemState::Used)
        continue;
      const bool numberSnippet = StartsWith(element->fName, "NumberSnippets.");
      for (size_t p = 0; p < element->fProperties.Count(); ++p) {
        const TTranslationProperty& property = element->fProperties.Items(p);
        // Pending means in use and without a text for this language. An empty translation counts
        // as present, since only the existence of the entry is tested.
        if (property.fItemState != TItemState::Used || property.fTranslations.FindByLang(info.fLang))
          continue;
        if (numberSnippet && StartsWith(property.fName, "Forms[")) {
          const int index = FormIndex(property.fName);
          if (index < 0 || index >= forms)
            continue;
        }
        // The source text goes on the right-hand side, and the translator replaces it there while
        // the key stays as it is.
        entries.push_back({EntryKey(*element, property), property.fText, {element->fName}});
      }
    }
    const std::string todo = (fs::path(aFolder) / ("todo." + info.fLang)).string();
    if (entries.empty()) {
      DeleteFileIfPresent(todo);
      continue;
    }
    std::sort(entries.begin(), entries.end(), EntryBefore);
    std::vector<std::string> lines = {EntryLine("_meta.for", fApplication),
                                      EntryLine("_meta.language", info.Description()),
                                      EntryLine("_meta.locale", info.fLang), ""};
    lines.push_back(SafeFormat(kInstruction, {info.Description()}));
    lines.emplace_back();
    // The other families get no explanation. The expression printed below repeats the Form6 case
    // of PluralFormIndex and has to agree with it, or the texts would end up under the wrong
    // counts.
    if (info.fPluralForms == TPluralForms::Form6) {
      lines.push_back("Additionally, please be aware that " + info.fLang +
                      " uses NumberSnippets with six plural forms, which should be handled similarly to how it's done "
                      "with GNU gettext:");
      lines.emplace_back();
      lines.push_back("Plural-Forms: nplurals=6;");
      lines.push_back("plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;");
      lines.emplace_back();
      lines.push_back("When translating NumberSnippets, ensure that the correct plural forms are applied according "
                      "to this rule.");
      lines.emplace_back();
    }
    for (const TExportedTranslationItem& entry : entries)
      lines.push_back(EntryLine(entry.fElement, entry.fText));
    WriteFileReplacing(todo, JoinLines(lines));
    const std::string done = (fs::path(aFolder) / ("done." + info.fLang)).string();
    std::error_code ec;
    // Creates an empty file for the translator to fill. An existing one is never touched, as it
    // may hold work that has not been loaded yet.
    if (!fs::exists(done, ec))
      WriteFileReplacing(done, "");
  }
}

// Reads the "done." file of each language and sets the texts it finds. A missing file gives no
// lines, and keys that name no known element or property are passed over, so a file can never
// create new ones. A text from the file replaces an earlier translation.
void TTranslationRepository::LoadCompletedTranslations(const std::string& aFolder) {
  std::string key;
  std::string text;
  std::string itemKey;
  std::string propertyName;
  for (size_t i = 0; i < fLanguageDefinitions.Count(); ++i) {
    const std::string lang = fLanguageDefinitions.Items(i).fLang;
    for (const std::string& line : ReadLines((fs::path(aFolder) / ("done." + lang)).string())) {
      if (!ParseTranslationLine(line, key, text) || StartsWith(key, "_meta."))
        continue;
      SplitTranslationKey(key, itemKey, propertyName);
      TTranslationElement* element = FindElement(itemKey);
      // An empty property name means that the key named the element itself, which stands for its
      // main text.
      TTranslationProperty* property =
          element ? element->fProperties.FindByName(propertyName.empty() ? "Text" : propertyName) : nullptr;
      if (property)
        property->fTranslations.ForceSet(lang, text);
    }
  }
}

void TTranslationRepository::LoadExcludesFromFile(const std::string& aFileName) {
  for (const std::string& line : ReadLines(aFileName)) {
    const std::string_view trimmed = TrimText(line);
    if (trimmed.empty() || IsCommentLine(trimmed) || StartsWith(trimmed, "_meta."))
      continue;
    // Takes what is before the "=", or the whole line when there is none, so both bare names and
    // complete entry lines work as excludes.
    const std::string name(TrimText(trimmed.substr(0, trimmed.find('='))));
    if (!name.empty())
      ForceElement(name).fItemState = TItemState::Ignored;
  }
}

void TTranslationRepository::ExportOverflowedTranslations(const std::string& aFolder) {
  if (!fMeasurer)
    RaiseError("ExportOverflowedTranslations: no text measurer");
  std::vector<TOverflowTranslationItem> report;
  for (const auto& element : fElements) {
    // Without a recorded width and height there is nothing to compare with, so these elements
    // cannot be reported.
    if (element->fItemState != TItemState::Used || element->fWidth <= 0 || element->fHeight <= 0)
      continue;
    const TTranslationProperty* property = element->fProperties.FindByName("Text");
    if (!property || property->fItemState != TItemState::Used)
      continue;
    TOverflowTranslationItem item{element->fName, property->fText, {}, element->fWidth, element->fHeight};
    for (size_t t = 0; t < property->fTranslations.Count(); ++t) {
      const TLanguageTranslation& translation = property->fTranslations.Items(t);
      // One limit is widened by 200 so that the measurer has room to report an extent beyond the
      // real one: the height for wrapped text, whose width is fixed, and the width otherwise. With
      // a width of 100 the limit is 300, and an extent of 130 is reported as too wide.
      const TTextExtent extent =
          element->fWordWrap
              ? fMeasurer->Measure(translation.fText, element->fWidth, element->fHeight + 200, true)
              : fMeasurer->Measure(translation.fText, element->fWidth + 200, element->fHeight, false);
      if (extent.Width > element->fWidth || extent.Height > element->fHeight)
        // Escaped, so that a translation of several lines stays on its report line.
        item.fNoFits.push_back(SafeFormat("%s %d %d -> %s", {translation.fLang, extent.Width, extent.Height,
                                                             EscapeTranslationText(translation.fText)}));
    }
    if (!item.fNoFits.empty())
      report.push_back(std::move(item));
  }
  const std::string fileName = (fs::path(aFolder) / "lang.nofit").string();
  if (report.empty()) {
    // No file means that every measured translation fits, so an old report must go.
    DeleteFileIfPresent(fileName);
    return;
  }
  std::sort(report.begin(), report.end(), [](const auto& a, const auto& b) { return LessOrdinal(a.fElement, b.fElement); });
  std::vector<std::string> lines;
  for (const TOverflowTranslationItem& item : report) {
    // Only this line of a block is an entry; the sizes and translations below it start with "//",
    // so the translation-file grammar reads them as comments.
    lines.push_back(EntryLine(item.fElement, item.fText));
    // The first comment line gives the room available and the source text, in the same layout as
    // the lines for the translations that do not fit.
    lines.push_back(
        "// " + SafeFormat("%s %d %d -> %s", {"en", item.fWidth, item.fHeight, EscapeTranslationText(item.fText)}));
    for (const std::string& noFit : item.fNoFits)
      lines.push_back("// " + noFit);
    lines.emplace_back();
  }
  WriteFileReplacing(fileName, JoinLines(lines));
}

} // namespace qv
