// A push button without text that shows one of the stored pictures.
#pragma once

#include <QImage>
#include <QPushButton>

namespace kelvaris {

class ImageButton : public QPushButton {
  Q_OBJECT

 public:
  ImageButton(QImage picture, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
};

}  // namespace kelvaris
