// What the two image buttons say without a picture: their tooltips, and the names a
// screen reader gives them, with the tooltips as descriptions. The same on both programs.
#pragma once

namespace kelvaris {

inline constexpr char16_t KeysLinkButtonAccessibleName[] = u"Downloadbereich für Schlüssel";
inline constexpr char16_t KeysLinkButtonTooltip[] = u"Hier gelangen Sie zu den Schlüsseln im Downloadbereich.";
inline constexpr char16_t HelpLinkButtonAccessibleName[] = u"Funktionsweise von Kelvaris";
inline constexpr char16_t HelpLinkButtonTooltip[] = u"Hier erfahren Sie mehr über die Funktionsweise von Kelvaris.";

}  // namespace kelvaris
