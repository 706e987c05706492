// SIGTERM, SIGINT, SIGHUP and SIGQUIT (a logout, kill, the closed terminal, Ctrl+\) brought into the
// event loop, where they act as a close request instead of killing the program mid-run.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kelvaris {

class StopSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 signals:
  void stopRequested();

 private:
  void readSignals();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kelvaris
