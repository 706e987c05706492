// The identifiers of MainWindow's controls and keyboard shortcuts, shared by the
// window code and everything that tells the senders of WM_COMMAND apart.
#pragma once

namespace kelvaris {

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

enum ShortcutId : int {
  NextTabStopShortcut = 2001,
  PreviousTabStopShortcut,
};

}  // namespace kelvaris
