#include "window/qt/ImageButton.h"

#include <QPainter>
#include <QPen>
#include <QStyleOption>

namespace kelvaris {

ImageButton::ImageButton(QImage picture, QWidget* parent) : QPushButton(parent), picture_(std::move(picture)) {}

// The picture goes over the finished standard face, at its natural size, one pixel further
// right and down while held.
void ImageButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);

  QPainter painter(this);
  const QRect face = rect();
  painter.setClipRect(face.adjusted(2, 2, -2, -2));
  if (!picture_.isNull()) {
    const int pushed = isDown() ? 1 : 0;
    painter.drawImage(
        QPoint((face.width() - picture_.width()) / 2 + pushed, (face.height() - picture_.height()) / 2 + pushed),
        picture_);
  }

  QStyleOption option;
  option.initFrom(this);
  if (hasFocus() && (option.state & QStyle::State_KeyboardFocusChange)) {
    QPen dots(palette().color(QPalette::WindowText), 0);
    dots.setDashPattern({1, 1});
    painter.setPen(dots);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(face.adjusted(3, 3, -4, -4));
  }
}

}  // namespace kelvaris
