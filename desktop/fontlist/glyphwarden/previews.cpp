/*
 * Supplies the built-in preview texts, the first of which becomes current when defaults are
 * restored, and logs why a stored record could not be read before those defaults replace it.
 */
#include "desktop/fontlist/glyphwarden/previews.h"

#include "foundation/utils/exceptionhandler.h"

namespace qv::desktop {

void TPreviewList::AddDefaults() {
  Add("Font name", "{Font_Name}");
  Add("Characters in font", "{Font_Chars} characters in {Font_Name}");
  Add("Digits", "0123456789");
  Add("Alphabet (uppercase)", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  Add("Alphabet (lowercase)", "abcdefghijklmnopqrstuvwxyz");
  Add("Alphabet up and low", "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz");
}

void TPreviewList::ReadFailed(const Exception& aError) {
  TExceptionHandler::StoreInfo("TPreviewList.DeSerialize", aError.Message());
}

} // namespace qv::desktop
