#pragma once
// Localisation handlers of the dock panels and the lazy tree views,
// registered after the standard ones:
//   TControlHandlerDockPanel    dock panels: the title and the tool tip
//   TControlHandlerVirtualTree  tree views over a model: the column titles of
//                               a visible header, set from the first column on
//                               when the view has at least the translation's
// The toolbar pack's items need none of their own: on Qt they are actions,
// menus and labels, which the standard handlers cover.

namespace qv {

void RegisterLanguageExtended();

} // namespace qv
