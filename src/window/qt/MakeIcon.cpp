// Draws the program's desktop icon from the gear picture of the keys button, so the
// icon is made by the build rather than kept as a second copy of the picture.
// Usage: make-kelvaris-icon OUTPUT.png SIZE
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "window/ButtonPicture.h"
#include "window/qt/ButtonPictureImage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png SIZE\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  const QImage gear = kelvaris::ButtonPictureImage(kelvaris::GearPictureData());
  if (gear.isNull() || size < gear.width()) return 1;
  // Whole multiples first keep the wheel's edges crisp; the last step smooths to the size.
  const int whole = size / gear.width() * gear.width();
  const QImage icon = gear.scaled(whole, whole, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                          .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return icon.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
