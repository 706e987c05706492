// The main window as both programs build it: its title, size and colours, and for each
// control its place, text, tooltip, font and colours. The Qt and the Win32 window read this
// one table, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <optional>

#include "window/BuildInfo.h"
#include "window/LinkButtonTexts.h"

namespace kelvaris {

// The controls, in the order they are made (the frames last, beneath the others); on Windows
// also the identifiers that tell the senders of WM_COMMAND apart.
enum ControlId : int {
  TitleLabel = 1001,
  PromptLabel,
  VersionLabel,
  ReleaseLabel,
  EncryptOption,
  DecryptOption,
  KeysLinkButton,
  HelpLinkButton,
  RunButton,
  ModeFrame,
  OuterFrame,
};

struct Colour {
  std::uint8_t red, green, blue;
};

inline constexpr char16_t MainWindowTitle[] = u"Kelvaris - die perfekte Verschlüsselung";
inline constexpr int MainWindowClientWidth = 290;
inline constexpr int MainWindowClientHeight = 187;
inline constexpr Colour MainWindowBackground{240, 240, 240};

// The window was drawn with this face; where it is missing, each program takes what comes closest.
inline constexpr char16_t MainWindowFontFace[] = u"Arial Rounded MT Bold";

// The desktop's own font, or the window's face at one of three sizes.
enum class ControlFont { Desktop, Text, Run, Title };

constexpr int PointsOf(ControlFont font) {
  switch (font) {
    case ControlFont::Text:
      return 10;
    case ControlFont::Run:
      return 12;
    case ControlFont::Title:
      return 22;
    case ControlFont::Desktop:
      break;
  }
  return 0;
}

// What lies behind a control's text: nothing of its own (the window shows through), the
// desktop's button face, or the window's background.
enum class ControlBackground { None, ButtonFace, Window };

struct ControlLayout {
  ControlId id;
  int x, y, width, height;
  const char16_t* text;            // none on the picture buttons
  const char16_t* tooltip;         // none: no tooltip
  const char16_t* accessibleName;  // none: the text names it; a description is then the tooltip
  bool centred;
  ControlFont font;
  std::optional<Colour> textColour;  // none: the desktop's
  ControlBackground background;
};

inline constexpr ControlLayout MainWindowLayout[] = {
    {TitleLabel, 70, 6, 150, 40, u"Kelvaris", nullptr, nullptr, true, ControlFont::Title, Colour{255, 0, 0},
     ControlBackground::ButtonFace},
    {PromptLabel, 20, 55, 250, 20, u"Bitte treffen Sie eine Wahl:", nullptr, nullptr, true, ControlFont::Text,
     Colour{0, 0, 0}, ControlBackground::Window},
    {VersionLabel, 12, 32, 40, 20, VersionText, nullptr, nullptr, false, ControlFont::Desktop, std::nullopt,
     ControlBackground::ButtonFace},
    {ReleaseLabel, 220, 32, 70, 20, ReleaseText, nullptr, nullptr, false, ControlFont::Desktop, std::nullopt,
     ControlBackground::ButtonFace},
    {EncryptOption, 30, 85, 120, 20, u"Verschlüsseln", u"Wählen Sie hier die Verschlüsselung aus.", nullptr, false,
     ControlFont::Text, std::nullopt, ControlBackground::ButtonFace},
    {DecryptOption, 150, 85, 115, 20, u"Entschlüsseln", u"Wählen Sie hier die Entschlüsselung aus.", nullptr, false,
     ControlFont::Text, std::nullopt, ControlBackground::ButtonFace},
    {KeysLinkButton, 20, 117, 50, 50, nullptr, KeysLinkButtonTooltip, KeysLinkButtonAccessibleName, false,
     ControlFont::Desktop, std::nullopt, ControlBackground::None},
    {HelpLinkButton, 220, 117, 50, 50, nullptr, HelpLinkButtonTooltip, HelpLinkButtonAccessibleName, false,
     ControlFont::Desktop, std::nullopt, ControlBackground::None},
    {RunButton, 80, 117, 130, 50, u"Ausführen",
     u"Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien.", nullptr, false, ControlFont::Run,
     std::nullopt, ControlBackground::None},
    {ModeFrame, 20, 70, 250, 40, u"", nullptr, nullptr, false, ControlFont::Desktop, std::nullopt,
     ControlBackground::None},
    {OuterFrame, 10, 40, 270, 137, u"", nullptr, nullptr, false, ControlFont::Desktop, std::nullopt,
     ControlBackground::None},
};

// Its row of the table, which lists the controls in the order of their identifiers.
constexpr const ControlLayout& LayoutOf(ControlId id) { return MainWindowLayout[id - TitleLabel]; }

static_assert([] {
  int expected = TitleLabel;
  for (const ControlLayout& row : MainWindowLayout) {
    if (row.id != expected++) return false;
  }
  return expected == OuterFrame + 1;
}());

}  // namespace kelvaris
