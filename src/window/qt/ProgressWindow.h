// The progress window of a long run, and the run itself on a thread of its own.
#pragma once

#include <QDialog>
#include <cstdint>

#include "services/DialogServices.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kelvaris {

// Its parts carry these object names, so the tests find them as the program names them.
inline constexpr char ProgressWindowName[] = "ProgressWindow";
inline constexpr char ProgressCaptionLabelName[] = "ProgressCaptionLabel";
inline constexpr char ProgressBarName[] = "ProgressBar";
inline constexpr char ProgressTextLabelName[] = "ProgressTextLabel";
inline constexpr char CancelButtonName[] = "CancelButton";

// Shows what a run has done and offers to stop it. Every way of leaving it (its button,
// Esc, Enter, its close button) only asks to cancel; it goes when the run has ended.
class ProgressWindow : public QDialog {
  Q_OBJECT

 public:
  ProgressWindow(QWidget* owner, const QString& caption);

  void ShowProgress(std::int64_t done, std::int64_t total, double elapsedSeconds);

  // Esc and the close button come here.
  void reject() override;

 signals:
  void cancelRequested();

 private:
  void createLabels(const QString& caption);
  void createBar();
  void createButton();
  void createLayout();

  QLabel* captionLabel_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* textLabel_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

struct BackgroundRunResult {
  PadOutcome outcome;
  bool ownerCloseRequested;  // the owner was asked to close meanwhile; it is still open
};

// Runs `work` on a thread of its own while this thread's event loop goes on, so `owner`
// keeps repainting and moving; it takes no input meanwhile, as under a modal box, yet
// looks as always. From ProgressDelayMilliseconds on, a ProgressWindow owned by `owner`
// and modal to it shows the progress. A close of `owner` cancels the run and is held
// back until the run has ended.
BackgroundRunResult RunInBackground(QWidget* owner, const QString& caption, const ProgressWork& work);

// Cancels a run under way and waits until its work has ended (its temporary file removed),
// at most `maxMilliseconds`; returns at once when no run is under way.
void WaitForRunEnd(int maxMilliseconds);

}  // namespace kelvaris
