/*
 * Puts fontconfig behind one mutex and turns its patterns into FontFace values. The listing
 * functions and UpdateFolderCache go through RescanLocked, which rebuilds the configuration when
 * the font folders, the configuration files or FONTCONFIG_FILE have changed since the last build.
 * QueryFontFile needs none of this and reads a single file directly. Functions that take the lock
 * are the outer ones; the helpers expect it to be held.
 */
#include "platform/fontconfig.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace qv::platform {

namespace {

// Not recursive, so code that holds it calls RescanLocked and not RescanFonts.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Modification times of the font folders when the configuration was built.
using TFolderTimes = std::map<std::string, std::pair<long, long>>;
TFolderTimes& BuiltTimes() {
  static TFolderTimes times;
  return times;
}

// The configuration file named when the configuration was built.
std::string& BuiltFile() {
  // Kept to notice that the environment names another file, even if no folder or file changed.
  static std::string file;
  return file;
}

std::string ConfigFileNamed() {
  const char* file = std::getenv("FONTCONFIG_FILE");
  // An unset variable and an empty one count as the same.
  return file ? file : "";
}

TFolderTimes FolderTimes(FcConfig* aConfig) {
  TFolderTimes times;
  FcStrList* dirs = FcConfigGetFontDirs(aConfig);
  if (!dirs)
    return times;
  while (FcChar8* dir = FcStrListNext(dirs)) {
    struct stat st {};
    const std::string path(reinterpret_cast<const char*>(dir));
    // A folder that cannot be read gets -1, so it shows up as changed once it appears.
    if (::stat(path.c_str(), &st) == 0)
      times[path] = {static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
    else
      times[path] = {-1, -1};
  }
  FcStrListDone(dirs);
  return times;
}

// done is set only on success, so a failed FcInit is tried again on the next call. The times are
// noted right after the build, as the base for later comparisons.
bool EnsureInitialised() {
  static bool done = false;
  if (done)
    return true;
  if (!FcInit())
    return false;
  BuiltTimes() = FolderTimes(FcConfigGetCurrent());
  BuiltFile() = ConfigFileNamed();
  done = true;
  return true;
}

// Returns true only if the configuration was rebuilt; false means that it was still current or
// that building it failed. The caller holds Lock().
bool RescanLocked() {
  if (!EnsureInitialised())
    return false;
  // The comparison of folder times includes nanoseconds, so two changes within the same second are
  // told apart.
  FcConfig* config = FcConfigGetCurrent();
  // A folder that appeared below a known one changes that one's time too.
  if (FcConfigUptoDate(config) && FolderTimes(config) == BuiltTimes() && ConfigFileNamed() == BuiltFile())
    return false;
  if (!FcInitReinitialize())
    return false;
  // The rebuild replaces the current configuration, so it is fetched anew here; config may point
  // to one already freed.
  BuiltTimes() = FolderTimes(FcConfigGetCurrent());
  BuiltFile() = ConfigFileNamed();
  return true;
}

// Takes the first value of the object. The pattern owns the text, so it is copied into the result.
std::string StringOf(FcPattern* aPattern, const char* aObject) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(aPattern, aObject, 0, &value) != FcResultMatch || !value)
    return {};
  return reinterpret_cast<const char*>(value);
}

int IntegerOf(FcPattern* aPattern, const char* aObject, int aDefault) {
  int value = 0;
  if (FcPatternGetInteger(aPattern, aObject, 0, &value) == FcResultMatch)
    return value;
  double real = 0;
  // Some numbers are stored as doubles; the fraction is cut off, so 80.7 gives 80.
  if (FcPatternGetDouble(aPattern, aObject, 0, &real) == FcResultMatch)
    return static_cast<int>(real);
  return aDefault;
}

bool BoolOf(FcPattern* aPattern, const char* aObject) {
  FcBool value = FcFalse;
  return FcPatternGetBool(aPattern, aObject, 0, &value) == FcResultMatch && value;
}

FontFace FaceOf(FcPattern* aPattern) {
  FontFace face;
  face.family = StringOf(aPattern, FC_FAMILY);
  face.style = StringOf(aPattern, FC_STYLE);
  face.fullName = StringOf(aPattern, FC_FULLNAME);
  face.format = StringOf(aPattern, FC_FONTFORMAT);
  double weight = FC_WEIGHT_REGULAR;
  // If the weight is neither a double nor an integer, as with the weight range of a variable font,
  // it ends up as regular.
  if (FcPatternGetDouble(aPattern, FC_WEIGHT, 0, &weight) != FcResultMatch)
    weight = IntegerOf(aPattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
  // Converts from fontconfig's scale to the OpenType one, where regular 80 becomes 400 and bold
  // 200 becomes 700. Adding 0.5 rounds to the nearest whole number.
  face.weight = static_cast<int>(FcWeightToOpenTypeDouble(weight) + 0.5);
  face.italic = IntegerOf(aPattern, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  // A font that states no spacing counts as proportional.
  const int spacing = IntegerOf(aPattern, FC_SPACING, FC_PROPORTIONAL);
  face.mono = spacing == FC_MONO || spacing == FC_CHARCELL;
  face.symbol = BoolOf(aPattern, FC_SYMBOL);
  face.outline = BoolOf(aPattern, FC_OUTLINE);
  face.otLayout = StringOf(aPattern, FC_CAPABILITY).find("otlayout:") != std::string::npos;
  face.file = StringOf(aPattern, FC_FILE);
  face.index = IntegerOf(aPattern, FC_INDEX, 0);
  return face;
}

// These deleters let unique_ptr free fontconfig's objects on each early return; unique_ptr does
// not call them for null.
struct TPatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct TObjectSetDeleter {
  void operator()(FcObjectSet* p) const { FcObjectSetDestroy(p); }
};
struct TFontSetDeleter {
  void operator()(FcFontSet* p) const { FcFontSetDestroy(p); }
};

} // namespace

bool RescanFonts() {
  std::lock_guard guard(Lock());
  return RescanLocked();
}

std::vector<FontFace> ListFonts() {
  std::lock_guard guard(Lock());
  // The result does not matter here: the list below uses whichever configuration is now current.
  RescanLocked();
  std::vector<FontFace> faces;
  if (!EnsureInitialised())
    return faces;
  std::unique_ptr<FcPattern, TPatternDeleter> pattern(FcPatternCreate());
  // A listed pattern carries only the objects named here. A new field in FaceOf needs its object
  // here and in FindFontsByFullName, or it comes back empty or with its default.
  std::unique_ptr<FcObjectSet, TObjectSetDeleter> objects(
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, FC_SPACING, FC_SYMBOL,
                       FC_OUTLINE, FC_CAPABILITY, FC_FILE, FC_INDEX, nullptr));
  if (!pattern || !objects)
    return faces;
  // A null configuration means the current one, and the empty pattern matches every font.
  std::unique_ptr<FcFontSet, TFontSetDeleter> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set)
    return faces;
  faces.reserve(static_cast<size_t>(set->nfont));
  for (int i = 0; i < set->nfont; ++i)
    faces.push_back(FaceOf(set->fonts[i]));
  return faces;
}

std::vector<FontFace> FindFontsByFullName(const std::string& aFullName) {
  std::lock_guard guard(Lock());
  RescanLocked();
  std::vector<FontFace> faces;
  // An empty name is answered with no faces, without asking fontconfig.
  if (!EnsureInitialised() || aFullName.empty())
    return faces;
  std::unique_ptr<FcPattern, TPatternDeleter> pattern(FcPatternCreate());
  std::unique_ptr<FcObjectSet, TObjectSetDeleter> objects(
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, FC_SPACING, FC_SYMBOL,
                       FC_OUTLINE, FC_CAPABILITY, FC_FILE, FC_INDEX, nullptr));
  if (!pattern || !objects ||
      !FcPatternAddString(pattern.get(), FC_FULLNAME, reinterpret_cast<const FcChar8*>(aFullName.c_str())))
    return faces;
  std::unique_ptr<FcFontSet, TFontSetDeleter> set(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!set)
    return faces;
  for (int i = 0; i < set->nfont; ++i) {
    FontFace face = FaceOf(set->fonts[i]);
    // The list compares names without regard to case and blanks; the
    // mapper's answer must be the name asked for.
    for (int n = 0;; ++n) {
      // A font can carry several full names, for example one per language, so each is tried until
      // none is left. On an exact match the asked name replaces the first one that FaceOf took.
      FcChar8* value = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FULLNAME, n, &value) != FcResultMatch || !value)
        break;
      if (aFullName == reinterpret_cast<const char*>(value)) {
        face.fullName = aFullName;
        faces.push_back(std::move(face));
        // Leaves the loop because face has been moved from, and so that a font is listed once.
        break;
      }
    }
  }
  return faces;
}

bool UpdateFolderCache(const std::string& folder) {
  std::lock_guard guard(Lock());
  if (!EnsureInitialised())
    return false;
  // FcTrue has the cache built anew even if a valid one exists.
  FcCache* cache = FcDirCacheRead(reinterpret_cast<const FcChar8*>(folder.c_str()), FcTrue, FcConfigGetCurrent());
  if (!cache)
    return false;
  // Gives back the reference in memory; the cache written to disk stays.
  FcDirCacheUnload(cache);
  RescanLocked();
  return true;
}

// Works for files outside the configured folders too. A file that fontconfig cannot read gives an
// empty list.
std::vector<FontFace> QueryFontFile(const std::string& path) {
  std::lock_guard guard(Lock());
  std::vector<FontFace> faces;
  std::unique_ptr<FcFontSet, TFontSetDeleter> set(FcFontSetCreate());
  if (!set)
    return faces;
  int count = 0;
  // An id of -1 asks for all faces and all named instances in one call. Instances carry their
  // number in the upper 16 bits of the index, so a caller that wants plain faces has to filter
  // them out.
  FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(path.c_str()), static_cast<unsigned>(-1), nullptr, &count,
                     set.get());
  for (int i = 0; i < set->nfont; ++i)
    faces.push_back(FaceOf(set->fonts[i]));
  return faces;
}

} // namespace qv::platform
