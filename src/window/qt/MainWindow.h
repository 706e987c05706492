// The program's one window: fixed size, eleven controls, five tab stops, as
// window/MainWindowLayout.h lays them out.
#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>
#include <array>

#include "flows/RunSelectedOperation.h"
#include "services/DialogServices.h"
#include "window/MainWindowLayout.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kelvaris {

class ImageButton;

// Controls carry these object names, so the tests find them as the program names them.
inline constexpr char TitleLabelName[] = "TitleLabel";
inline constexpr char PromptLabelName[] = "PromptLabel";
inline constexpr char VersionLabelName[] = "VersionLabel";
inline constexpr char ReleaseLabelName[] = "ReleaseLabel";
inline constexpr char EncryptOptionName[] = "EncryptOption";
inline constexpr char DecryptOptionName[] = "DecryptOption";
inline constexpr char KeysLinkButtonName[] = "KeysLinkButton";
inline constexpr char HelpLinkButtonName[] = "HelpLinkButton";
inline constexpr char RunButtonName[] = "RunButton";
inline constexpr char ModeFrameName[] = "ModeFrame";
inline constexpr char OuterFrameName[] = "OuterFrame";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // The flows it starts talk to the user through `dialogs`.
  explicit MainWindow(DialogServices& dialogs);

  // Moves the window, frame included, to the middle of the primary screen.
  void CentreOnPrimaryScreen();

  // Runs one sequence per file, the source dialog's choice made, once the event loop takes
  // its next turn; false (and nothing happens) while a sequence is under way or due.
  bool OpenFiles(const QStringList& paths);

  // Whether a sequence is under way or due: a drop is refused meanwhile.
  bool Busy() const { return busy_; }

  // The dialogue's state, which the option buttons and the sequences change.
  RunState& State() { return state_; }

 protected:
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void createFonts();
  void applyFont(QWidget* control, ControlId id) const;
  void createLabels();
  void createOptions();
  void createButtons();
  void createFrames();
  void connectControls();
  void showFocusCues(bool shown);

  void selectEncryption();
  void selectDecryption();
  void openKeysPage();
  void openHelpPage();
  void runSelectedOperation();
  void runHandedFiles(const QStringList& paths);
  void selectOption(Operation mode);

  QFont textFont_;
  QFont runFont_;
  QFont titleFont_;

  QLabel* titleLabel_ = nullptr;
  QLabel* promptLabel_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  QLabel* releaseLabel_ = nullptr;
  QRadioButton* encryptOption_ = nullptr;
  QRadioButton* decryptOption_ = nullptr;
  ImageButton* keysLinkButton_ = nullptr;
  ImageButton* helpLinkButton_ = nullptr;
  QPushButton* runButton_ = nullptr;
  QGroupBox* modeFrame_ = nullptr;
  QGroupBox* outerFrame_ = nullptr;

  std::array<QWidget*, 5> tabStops_{};
  bool centredWithFrame_ = false;
  bool busy_ = false;
  DialogServices& dialogs_;
  RunState state_;
};

}  // namespace kelvaris
