// The real window on Qt's offscreen platform: layout, look, keyboard, the image buttons,
// and whole runs through the run button with scripted answers at the dialog seam.
#include "window/qt/MainWindow.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "flows/RunSelectedOperation.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"
#include "window/BuildInfo.h"
#include "window/ButtonPicture.h"
#include "window/qt/ButtonPictureImage.h"
#include "window/qt/ImageButton.h"

namespace kelvaris {
namespace {

// The order Tab moves the focus in; labels and frames are never stops.
constexpr const char* TabStopNames[] = {EncryptOptionName, DecryptOptionName, KeysLinkButtonName, HelpLinkButtonName,
                                        RunButtonName};
// All eleven named controls of the window, the frames included.
constexpr const char* ControlNames[] = {TitleLabelName,    PromptLabelName,   VersionLabelName,   ReleaseLabelName,
                                        EncryptOptionName, DecryptOptionName, KeysLinkButtonName, HelpLinkButtonName,
                                        RunButtonName,     ModeFrameName,     OuterFrameName};

// The window's background, expected wherever no control paints.
const QColor Background(240, 240, 240);

// Bounds are inclusive, as QRect's right() and bottom() are; colours must match exactly.
int CountPixels(const QImage& image, QRect area, QColor colour) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += image.pixelColor(x, y) == colour ? 1 : 0;
  }
  return count;
}

// RGB32 makes every pixel opaque, so pixelColor compares plain colours.
QImage Render(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels of the focus rectangle's top and bottom edges, 3 pixels inside the 50 x 50 button.
int FocusRingDots(const QImage& image, const QWidget* button) {
  // The ring is drawn in the button's text colour; each edge row is 44 pixels long (x 3 to 46), so
  // a solid ring would give 88.
  const QColor dots = button->palette().color(QPalette::WindowText);
  return CountPixels(image, {3, 3, 44, 1}, dots) + CountPixels(image, {3, 46, 44, 1}, dots);
}

}  // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it; the object and
// its dir live for the whole run.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> window;
  // One folder for all tests of the run: files of earlier tests stay, and a test that reuses a
  // name such as p.kelkey overwrites it.
  test::TempDir dir;

  template <class Control = QWidget>
  Control* Find(const char* name) {
    // qFatal ends the whole run: a helper that returns a value cannot use QVERIFY.
    auto* control = window->findChild<Control*>(name);
    if (!control) qFatal("no control %s", name);
    return control;
  }

  void ShowActive() {
    window->show();
    // Keys and focus cues only reach a window that is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }

  QString FocusedName() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused ? focused->objectName() : QString("(none)");
  }

  void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Sent to the window's QWindow, the key goes to the focused widget as a real key press would.
    QTest::keyClick(window->windowHandle(), key, modifiers);
  }

  struct DragOutcome {
    bool entered;
    bool dropped;
  };

  // Drags `data` onto the window and drops it there, as a file manager does.
  DragOutcome DragAndDrop(const QMimeData& data) {
    const QPoint centre = window->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // Both events are sent whatever the first answer, so a refused enter and a refused drop are
    // each seen.
    QDragEnterEvent enter(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(centre, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    return {enter.isAccepted(), drop.isAccepted()};
  }

  static std::unique_ptr<QMimeData> Files(const std::vector<std::filesystem::path>& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    // Built from the UTF-16 path, so names such as "Bericht März.pdf" reach the URL unchanged.
    for (const auto& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdU16String(path.u16string())));
    data->setUrls(urls);
    return data;
  }

  // The sequences a drop started have ended.
  void WaitForHandedFiles() { QTRY_VERIFY(!window->Busy()); }

 private slots:
  void init() {
    // Resets the shared scripted services, then builds a fresh window on them, so each test starts
    // from the window's first state.
    test::Services.Reset();
    window = std::make_unique<MainWindow>(test::Services);
  }
  // Destroys the window before the next init makes another.
  void cleanup() { window.reset(); }

  void controlsSitAtTheirPlacesWithTheirTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QString>("text");
    // Boxes are geometry relative to the window: x, y, width, height.
    QTest::newRow("TitleLabel") << TitleLabelName << QRect(70, 6, 150, 40) << "Kelvaris";
    QTest::newRow("PromptLabel") << PromptLabelName << QRect(20, 55, 250, 20) << "Bitte treffen Sie eine Wahl:";
    QTest::newRow("VersionLabel") << VersionLabelName << QRect(12, 32, 40, 20) << "V.2.09.1";
    QTest::newRow("ReleaseLabel") << ReleaseLabelName << QRect(220, 32, 70, 20) << QString::fromUtf16(ReleaseText);
    QTest::newRow("EncryptOption") << EncryptOptionName << QRect(30, 85, 120, 20) << "Verschlüsseln";
    QTest::newRow("DecryptOption") << DecryptOptionName << QRect(150, 85, 115, 20) << "Entschlüsseln";
    QTest::newRow("KeysLinkButton") << KeysLinkButtonName << QRect(20, 117, 50, 50) << "";
    QTest::newRow("HelpLinkButton") << HelpLinkButtonName << QRect(220, 117, 50, 50) << "";
    QTest::newRow("RunButton") << RunButtonName << QRect(80, 117, 130, 50) << "Ausführen";
    QTest::newRow("ModeFrame") << ModeFrameName << QRect(20, 70, 250, 40) << "";
    QTest::newRow("OuterFrame") << OuterFrameName << QRect(10, 40, 270, 137) << "";
  }
  void controlsSitAtTheirPlacesWithTheirTexts() {
    QFETCH(QString, name);
    QFETCH(QRect, box);
    QFETCH(QString, text);
    QWidget* control = Find(name.toUtf8().constData());
    // Every control sits directly on the window, not inside a frame, though the frames enclose
    // them on screen.
    QCOMPARE(control->parentWidget(), window.get());
    QCOMPARE(control->geometry(), box);
    QVERIFY(control->isVisibleTo(window.get()));
    QVERIFY(control->isEnabled());
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), text);
      // Plain text keeps the label from reading its text as markup.
      QCOMPARE(label->textFormat(), Qt::PlainText);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      QCOMPARE(button->text(), text);
    } else {
      // What is neither label nor button is one of the two frames, whose title is empty.
      QCOMPARE(qobject_cast<QGroupBox*>(control)->title(), text);
    }
  }

  void windowHasItsElevenControlsOfTheirKindsAndNoMore() {
    // 4 labels, 2 options, 3 push buttons (the run button and the two ImageButtons, which are
    // QPushButtons too, as Find<QPushButton> on them shows) and 2 frames make the eleven.
    QCOMPARE(window->findChildren<QLabel*>().size(), 4);
    QCOMPARE(window->findChildren<QRadioButton*>().size(), 2);
    QCOMPARE(window->findChildren<QPushButton*>().size(), 3);
    QCOMPARE(window->findChildren<ImageButton*>().size(), 2);
    QCOMPARE(window->findChildren<QGroupBox*>().size(), 2);
    // The frames lie beneath everything else.
    const QObjectList children = window->children();
    // Qt paints later siblings over earlier ones, so the frames must come before the other
    // controls among the children.
    QVERIFY(children.indexOf(Find(OuterFrameName)) < children.indexOf(Find(TitleLabelName)));
    QVERIFY(children.indexOf(Find(ModeFrameName)) < children.indexOf(Find(TitleLabelName)));
  }

  void windowIsFixedInSizeWithOnlyACloseButton() {
    QCOMPARE(window->windowTitle(), QString("Kelvaris - die perfekte Verschlüsselung"));
    QCOMPARE(window->size(), QSize(290, 187));
    // Minimum and maximum equal to the size keep the window from being resized.
    QCOMPARE(window->minimumSize(), QSize(290, 187));
    QCOMPARE(window->maximumSize(), QSize(290, 187));
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    // CustomizeWindowHint makes the window take the listed button hints instead of its default
    // decorations.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  }

  void windowIsCentredOnThePrimaryScreen() {
    // The offscreen platform gives shown windows a small frame of its own, known only after
    // show(): the window is centred again with it, as with a real window manager.
    window->CentreOnPrimaryScreen();
    window->show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect outer = window->frameGeometry();
    // Sizes that differ prove the frame is there to be taken into account.
    QVERIFY(outer.size() != window->size());
    // For a screen 1024 wide at x 0 and an outer width of 296, the left edge is (1024 - 296) / 2 =
    // 364.
    QCOMPARE(outer.topLeft(), QPoint(screen.x() + (screen.width() - outer.width()) / 2,
                                     screen.y() + (screen.height() - outer.height()) / 2));
  }

  void fontsHaveTheirPointSizesAndTextsFitTheirBoxes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("points");
    QTest::newRow("TitleLabel") << TitleLabelName << 22;
    QTest::newRow("PromptLabel") << PromptLabelName << 10;
    QTest::newRow("EncryptOption") << EncryptOptionName << 10;
    QTest::newRow("DecryptOption") << DecryptOptionName << 10;
    QTest::newRow("RunButton") << RunButtonName << 12;
    // 0 marks the two small labels: they only need a font no larger than the application's.
    QTest::newRow("VersionLabel") << VersionLabelName << 0;
    QTest::newRow("ReleaseLabel") << ReleaseLabelName << 0;
  }
  void fontsHaveTheirPointSizesAndTextsFitTheirBoxes() {
    QFETCH(QString, name);
    QFETCH(int, points);
    QWidget* control = Find(name.toUtf8().constData());
    if (points != 0) {
      QCOMPARE(control->font().pointSize(), points);
    } else {
      QVERIFY(control->font().pointSizeF() <= QApplication::font().pointSizeF());
    }
    // The substitute face must not cut texts off: each control wants no more room than it has.
    QVERIFY2(control->sizeHint().width() <= control->width(),
             qPrintable(QString("%1 wants %2 pixels").arg(name).arg(control->sizeHint().width())));
    QVERIFY(control->fontMetrics().height() <= control->height());
  }

  void labelsAndBackgroundShowTheirColours() {
    const QImage image = Render(window.get());
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);

    // Window background, also inside both frames.
    for (QPoint point : {QPoint(2, 2), QPoint(287, 184), QPoint(15, 100), QPoint(150, 113), QPoint(100, 80)}) {
      // Points on the window's edge and inside both frames: the frames paint no fill of their own.
      QCOMPARE(image.pixelColor(point), Background);
    }
    const QRect title = Find(TitleLabelName)->geometry();
    // The title fills its box with the button face colour and draws more than 50 pixels of pure
    // red.
    QCOMPARE(image.pixelColor(title.topLeft() + QPoint(1, 1)), buttonFace);
    QVERIFY(CountPixels(image, title, QColor(255, 0, 0)) > 50);

    const QRect prompt = Find(PromptLabelName)->geometry();
    // The prompt has no fill of its own; its text is black and has no red.
    QCOMPARE(image.pixelColor(prompt.topLeft() + QPoint(1, 1)), Background);
    QCOMPARE(image.pixelColor(prompt.bottomRight() - QPoint(1, 1)), Background);
    QVERIFY(CountPixels(image, prompt, QColor(0, 0, 0)) > 20);
    QCOMPARE(CountPixels(image, prompt, QColor(255, 0, 0)), 0);
  }

  void fiveControlsHaveTheirTooltips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tip");
    QTest::newRow("EncryptOption") << EncryptOptionName << "Wählen Sie hier die Verschlüsselung aus.";
    QTest::newRow("DecryptOption") << DecryptOptionName << "Wählen Sie hier die Entschlüsselung aus.";
    QTest::newRow("KeysLinkButton") << KeysLinkButtonName << "Hier gelangen Sie zu den Schlüsseln im Downloadbereich.";
    QTest::newRow("HelpLinkButton") << HelpLinkButtonName
                                    << "Hier erfahren Sie mehr über die Funktionsweise von Kelvaris.";
    QTest::newRow("RunButton") << RunButtonName
                               << "Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien.";
  }
  void fiveControlsHaveTheirTooltips() {
    QFETCH(QString, name);
    QFETCH(QString, tip);
    QCOMPARE(Find(name.toUtf8().constData())->toolTip(), tip);
  }

  void labelsAndFramesHaveNoTooltip() {
    for (const char* name :
         {TitleLabelName, PromptLabelName, VersionLabelName, ReleaseLabelName, ModeFrameName, OuterFrameName}) {
      QVERIFY2(Find(name)->toolTip().isEmpty(), name);
    }
  }

  void startsWithEncryptionSelectedAndNoControlFocused() {
    ShowActive();
    QVERIFY(Find<QRadioButton>(EncryptOptionName)->isChecked());
    QVERIFY(!Find<QRadioButton>(DecryptOptionName)->isChecked());
    // Even once the window is active, no control has taken the focus.
    for (const char* name : ControlNames) QVERIFY2(!Find(name)->hasFocus(), name);
  }

  void tabWalksTheFiveStopsAndWraps() {
    ShowActive();
    // 11 presses wrap twice: the first Tab from no focus lands on the first stop, and the eleventh
    // lands there again.
    for (int step = 0; step < 11; ++step) {
      PressKey(Qt::Key_Tab);
      QCOMPARE(FocusedName(), QString(TabStopNames[step % 5]));
    }
  }

  void shiftTabWalksTheStopsBackwardsAndStartsAtTheLast() {
    ShowActive();
    for (int step = 0; step < 11; ++step) {
      PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
      // From no focus the first Shift+Tab lands on the last stop: step 0 gives index 4, and step 5
      // gives 4 again.
      QCOMPARE(FocusedName(), QString(TabStopNames[4 - step % 5]));
    }
  }

  void optionButtonsFormOneGroupAndSetTheMode() {
    ShowActive();
    auto* encrypt = Find<QRadioButton>(EncryptOptionName);
    auto* decrypt = Find<QRadioButton>(DecryptOptionName);
    QTest::mouseClick(decrypt, Qt::LeftButton);
    QVERIFY(decrypt->isChecked());
    QVERIFY(!encrypt->isChecked());
    // State() holds the mode the run button will use; a click sets it at once.
    QCOMPARE(window->State().OperationMode, Operation::Decrypt);
    QTest::mouseClick(encrypt, Qt::LeftButton);
    QVERIFY(encrypt->isChecked());
    QVERIFY(!decrypt->isChecked());
    QCOMPARE(window->State().OperationMode, Operation::Encrypt);
  }

  void clickOnTheSelectedOptionSetsItsModeAgain() {
    // The mode follows which button reported, whatever the mode was before.
    window->State().OperationMode = Operation::Decrypt;
    QTest::mouseClick(Find(EncryptOptionName), Qt::LeftButton);
    QCOMPARE(window->State().OperationMode, Operation::Encrypt);
  }

  void spaceSelectsTheFocusedOption() {
    ShowActive();
    PressKey(Qt::Key_Tab);
    // Two Tabs reach the decrypt option.
    PressKey(Qt::Key_Tab);
    QCOMPARE(FocusedName(), QString(DecryptOptionName));
    PressKey(Qt::Key_Space);
    QVERIFY(Find<QRadioButton>(DecryptOptionName)->isChecked());
    QCOMPARE(window->State().OperationMode, Operation::Decrypt);
  }

  void arrowsEnterAndEscapeDoNothing() {
    ShowActive();
    PressKey(Qt::Key_Tab);
    // None of these keys moves the focus off the encrypt option or changes the selection.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up, Qt::Key_Return, Qt::Key_Escape}) {
      PressKey(key);
      QCOMPARE(FocusedName(), QString(EncryptOptionName));
    }
    QVERIFY(Find<QRadioButton>(EncryptOptionName)->isChecked());
    QCOMPARE(window->State().OperationMode, Operation::Encrypt);

    // Counts the run button's clicked signals while Return, Enter, Escape and Left are pressed on
    // it.
    QSignalSpy runClicks(Find<QPushButton>(RunButtonName), &QPushButton::clicked);
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(FocusedName(), QString(RunButtonName));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Left}) PressKey(key);
    QCOMPARE(FocusedName(), QString(RunButtonName));
    QCOMPARE(runClicks.count(), 0);
    // No service call at all: no dialog was opened.
    QVERIFY(test::Services.calls.empty());
    QVERIFY(window->isVisible());
  }

  void spacePressesTheFocusedRunButton() {
    ShowActive();
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    // Space clicks the focused run button, which starts a run.
    PressKey(Qt::Key_Space);
    // No answers scripted: both dialogs are cancelled and the run ends without a question.
    const std::vector<test::ServiceCall> expected = {
        test::FileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...", u"All files (*.*)|*.*"),
        test::FileDialog(u"Bitte wählen Sie einen privaten Schlüssel...", u"Alle Dateien (*.kelkey)|*.kelkey")};
    // The calls are compared whole: titles, filters and order, the source dialog first and then
    // the key dialog.
    QVERIFY(test::Services.calls == expected);
  }

  void storedPicturesBecomeOpaqueImagesTopRowFirst() {
    const QImage question = ButtonPictureImage(QuestionMarkPictureData());
    QCOMPARE(question.size(), QSize(25, 25));
    // No alpha channel, so nothing of the button face shows through.
    QVERIFY(!question.hasAlphaChannel());
    // The slate is bluish (blue 87 over red 77): red and blue are not swapped.
    const QColor slate = question.pixelColor(0, 0);
    QVERIFY(slate.blue() > slate.red());
    // The hook's right side at (16, 9) is slate, the white row below the stem is white;
    // upside down, both would be the other way round.
    QVERIFY(question.pixelColor(16, 9).lightness() < 120);
    QVERIFY(question.pixelColor(16, 15).lightness() > 220);
    // Data that does not decode, here the empty span, gives a null image.
    QVERIFY(ButtonPictureImage({}).isNull());
  }

  void imageButtonsShowTheirPictureCentredAndOnePixelFurtherWhileHeld_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QImage>("picture");
    // The gear belongs to the keys button, the question mark to the help button.
    QTest::newRow("KeysLinkButton") << KeysLinkButtonName << ButtonPictureImage(GearPictureData());
    QTest::newRow("HelpLinkButton") << HelpLinkButtonName << ButtonPictureImage(QuestionMarkPictureData());
  }
  void imageButtonsShowTheirPictureCentredAndOnePixelFurtherWhileHeld() {
    QFETCH(QString, name);
    QFETCH(QImage, picture);
    ShowActive();
    auto* button = Find<QPushButton>(name.toUtf8().constData());

    const QImage atRest = Render(button);
    // (50 - 25) / 2 = 12 in whole pixels puts the picture at (12, 12) in the 50 x 50 button; one
    // pixel further it must not match, so the place is exact.
    QCOMPARE(atRest.copy(12, 12, 25, 25), picture);
    QVERIFY(atRest.copy(13, 13, 25, 25) != picture);

    // Pressed at the centre and rendered before the release, while isDown() holds.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(25, 25));
    QVERIFY(button->isDown());
    const QImage held = Render(button);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(25, 25));
    // While held, the same picture sits at (13, 13).
    QCOMPARE(held.copy(13, 13, 25, 25), picture);
  }

  void imageButtonShowsAFocusRectangleOnlyWhenReachedByKeyboard() {
    ShowActive();
    auto* keys = Find<QPushButton>(KeysLinkButtonName);
    const QImage unfocused = Render(keys);
    // Shown but unfocused: no ring.
    QCOMPARE(FocusRingDots(unfocused, keys), 0);

    // A click focuses the button too, but shows no rectangle.
    QTest::mouseClick(keys, Qt::LeftButton);
    QCOMPARE(FocusedName(), QString(KeysLinkButtonName));
    QCOMPARE(FocusRingDots(Render(keys), keys), 0);

    PressKey(Qt::Key_Tab);
    // Tab and back again bring the focus to the keys button by keyboard, which shows the ring.
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(FocusedName(), QString(KeysLinkButtonName));
    const QImage focused = Render(keys);
    // More than 20 ring pixels in the text colour show that the keyboard ring is drawn.
    QVERIFY(FocusRingDots(focused, keys) > 20);
    // Dotted, and only on the ring: just inside it the face is as before.
    QVERIFY(FocusRingDots(focused, keys) < 2 * 44);
    QCOMPARE(focused.pixelColor(5, 5), unfocused.pixelColor(5, 5));
    // The picture under the ring is unchanged.
    QCOMPARE(focused.copy(12, 12, 25, 25), ButtonPictureImage(GearPictureData()));
  }

  void focusComesBackAfterAnotherWindowAndCuesWaitForTheKeyboard() {
    ShowActive();
    // Three Tabs: encrypt, decrypt, then the keys button.
    for (int step = 0; step < 3; ++step) PressKey(Qt::Key_Tab);
    auto* keys = Find<QPushButton>(KeysLinkButtonName);
    QVERIFY(FocusRingDots(Render(keys), keys) > 0);

    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // While inactive, the window draws no ring.
    QCOMPARE(FocusRingDots(Render(keys), keys), 0);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The focus returns to the same button, but the ring waits for a key.
    QCOMPARE(FocusedName(), QString(KeysLinkButtonName));
    QCOMPARE(FocusRingDots(Render(keys), keys), 0);
    // A press of Shift alone brings the ring back.
    QTest::keyClick(window->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    QVERIFY(FocusRingDots(Render(keys), keys) > 0);
  }

  void tooltipShowsWhileAnotherWindowIsActive() {
    ShowActive();
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The mouse moves onto the run button's centre while the other window is active.
    QTest::mouseMove(window->windowHandle(), Find(RunButtonName)->geometry().center());
    // QTRY_VERIFY spins the event loop until the tooltip's delay has passed.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString("Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien."));
    // Hidden again so no later test meets it.
    QToolTip::hideText();
  }

  void runButtonEncryptsAndDecryptsRealFiles() {
    ShowActive();
    const auto source = dir / "Bericht März.pdf";
    const auto key = dir / "p.kelkey";
    const auto encrypted = dir / "Bericht März.pdf.kelvaris";
    // The pad is longer than the source: XorReference uses only its first 70000 bytes, and the
    // encrypted file must equal that.
    const test::Bytes original = test::PatternBytes(70000, 11);
    const test::Bytes pad = test::PatternBytes(90000, 12);
    test::WriteBytes(source, original);
    test::WriteBytes(key, pad);

    // Answers go to the dialogs in order: the source file, then the key.
    test::Services.dialogAnswers = {test::U16(source), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    QCOMPARE(test::ReadBytes(encrypted), test::XorReference(original, pad));
    QCOMPARE(test::Services.calls.front().title, std::u16string(u"Bitte wählen Sie eine Datei zum Verschlüsseln ..."));
    // The completion joins two messages with a blank line; the second names the source and the key
    // by file name.
    QCOMPARE(test::Services.Boxes().back().text, TextOf(MessageId::EncryptionDone) + u"\n\n" +
                                                     TextOf(MessageId::SendSealed, u"Bericht März.pdf", u"p.kelkey"));

    // The source is removed, so decryption has to recreate it at its old name.
    std::filesystem::remove(source);
    // Reset clears the calls, so front() below is this run's first dialog.
    test::Services.Reset();
    QTest::mouseClick(Find(DecryptOptionName), Qt::LeftButton);
    test::Services.dialogAnswers = {test::U16(encrypted), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    QCOMPARE(test::ReadBytes(source), original);
    QCOMPARE(test::Services.calls.front().title, std::u16string(u"Bitte wählen Sie eine Datei zum Entschlüsseln ..."));
    QCOMPARE(test::Services.Boxes().back().text,
             TextOf(MessageId::DecryptionDone) + u"\n\n" + TextOf(MessageId::SealChecked));
    // The key file is left as it was.
    QCOMPARE(test::ReadBytes(key), pad);

    // Without its seal the file is decrypted unchecked once the user says so, and the completion
    // says it was not checked.
    std::filesystem::remove(source);
    // The seal lies beside the encrypted file, under its name with ".siegel" added.
    std::filesystem::remove(dir / "Bericht März.pdf.kelvaris.siegel");
    test::Services.Reset();
    test::Services.dialogAnswers = {test::U16(encrypted), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    QCOMPARE(test::ReadBytes(source), original);
    const auto boxes = test::Services.Boxes();
    QVERIFY(boxes.size() >= 2);
    // The no-seal question comes just before the completion box.
    QVERIFY(boxes[boxes.size() - 2] == test::Box(MessageId::NoSealQuestion));
    QCOMPARE(boxes.back().text, TextOf(MessageId::DecryptionDone) + u"\n\n" + TextOf(MessageId::SealNotChecked));
  }

  void runButtonRefusesAChangedFileByItsSealAndKeepsTheTarget() {
    ShowActive();
    const auto source = dir / "Bericht.pdf";
    const auto key = dir / "p.kelkey";
    const auto encrypted = dir / "Bericht.pdf.kelvaris";
    test::WriteBytes(source, test::PatternBytes(3000, 31));
    // The key is 32 bytes longer than the source, and the seal written beside the encrypted file
    // is 32 bytes.
    test::WriteBytes(key, test::PatternBytes(3000 + 32, 32));
    test::Services.dialogAnswers = {test::U16(source), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    QCOMPARE(std::filesystem::file_size(dir / "Bericht.pdf.kelvaris.siegel"), std::uintmax_t{32});

    test::Bytes changed = test::ReadBytes(encrypted);
    // One bit of the last encrypted byte is flipped.
    changed.back() ^= 1;
    test::WriteBytes(encrypted, changed);
    const test::Bytes old = test::PatternBytes(10, 33);
    // An older file at the target name, which a refused decryption must leave as it is.
    test::WriteBytes(source, old);
    test::Services.Reset();
    QTest::mouseClick(Find(DecryptOptionName), Qt::LeftButton);
    test::Services.dialogAnswers = {test::U16(encrypted), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    // In place of the completion message.
    const auto boxes = test::Services.Boxes();
    QCOMPARE(boxes.back().title, std::u16string(u"Information"));
    QCOMPARE(boxes.back().text, std::u16string(u"Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde "
                                               u"verändert. Es wurde nichts geschrieben."));
    QVERIFY(boxes.back().style == MessageKind::Warning);
    // The refusal follows the question, so it comes after the user agreed to decrypt.
    QCOMPARE(boxes[boxes.size() - 2].text, std::u16string(u"Jetzt entschlüsseln?"));
    QCOMPARE(test::ReadBytes(source), old);
  }

  void runButtonWithAShortKeyWritesNothing() {
    ShowActive();
    const auto source = dir / "long.bin";
    const auto key = dir / "short.kelkey";
    test::WriteBytes(source, test::PatternBytes(5000, 21));
    // One byte short of the source.
    test::WriteBytes(key, test::PatternBytes(4999, 22));
    test::Services.dialogAnswers = {test::U16(source), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    QVERIFY(!std::filesystem::exists(dir / "long.bin.kelvaris"));
    bool keyTooShortShown = false;
    // Searched among all boxes, since the order of the others is not under test.
    for (const auto& box : test::Services.Boxes()) keyTooShortShown |= box.text == u"Die Schlüsseldatei ist zu kurz.";
    QVERIFY(keyTooShortShown);
  }

  void droppedFileIsEncryptedThroughTheEventLoop() {
    ShowActive();
    const auto source = dir / "Bericht März 2026.pdf";
    const auto key = dir / "p.kelkey";
    test::WriteBytes(source, test::PatternBytes(7000, 31));
    test::WriteBytes(key, test::PatternBytes(9000, 32));
    // Only the key is asked for: the dropped file is the source.
    test::Services.dialogAnswers = {test::U16(key)};

    const DragOutcome outcome = DragAndDrop(*Files({source}));

    QVERIFY(outcome.entered && outcome.dropped);
    // Nothing inside the drop handler: the dragging program is released at once.
    QVERIFY(test::Services.calls.empty());
    // The sequence runs later from the event loop; waiting here lets it finish.
    WaitForHandedFiles();
    QCOMPARE(test::ReadBytes(dir / "Bericht März 2026.pdf.kelvaris"),
             test::XorReference(test::PatternBytes(7000, 31), test::PatternBytes(9000, 32)));
    const auto boxes = test::Services.Boxes();
    QCOMPARE(boxes.front().title, std::u16string(u"Information (verschlüsseln)"));
    // The first box acknowledges the dropped file with its full path.
    QCOMPARE(boxes.front().text, u"Sie haben die folgende Datei ausgewählt:\n" + test::U16(source));
    QCOMPARE(boxes.back().text, TextOf(MessageId::EncryptionDone) + u"\n\n" +
                                    TextOf(MessageId::SendSealed, u"Bericht März 2026.pdf", u"p.kelkey"));
    // The encrypt option is checked for the dropped plain file.
    QVERIFY(Find<QRadioButton>(EncryptOptionName)->isChecked());
  }

  void droppedFilesRunInTurnEachWithItsOptionSelected() {
    ShowActive();
    const auto encrypted = dir / "a.pdf.kelvaris";
    const auto plain = dir / "b.txt";
    const auto key = dir / "p.kelkey";
    test::WriteBytes(encrypted, test::PatternBytes(300, 41));
    test::WriteBytes(plain, test::PatternBytes(200, 42));
    test::WriteBytes(key, test::PatternBytes(400, 43));
    test::Services.dialogAnswers = {test::U16(key), test::U16(key)};
    std::vector<std::u16string> questionsWithDecryptionShown;
    std::size_t callsSeen = 0;
    // whileOpen runs while each scripted service call is open, so it sees which option is checked
    // while each question is on screen.
    test::Services.whileOpen = [&] {
      const auto& call = test::Services.calls.back();
      // The run meets this too, with the question still the last call.
      if (test::Services.calls.size() == callsSeen) return;
      // The count is kept so that each call is looked at once.
      callsSeen = test::Services.calls.size();
      if (call.text.starts_with(u"Jetzt")) {
        questionsWithDecryptionShown.push_back(
            call.text + (Find<QRadioButton>(DecryptOptionName)->isChecked() ? u" Entschlüsseln" : u" Verschlüsseln"));
      }
    };

    QVERIFY(DragAndDrop(*Files({encrypted, plain})).dropped);
    WaitForHandedFiles();

    // The .kelvaris file went first as decryption, the plain file then as encryption, each with
    // its option checked while its question showed.
    QCOMPARE(questionsWithDecryptionShown, (std::vector<std::u16string>{u"Jetzt entschlüsseln? Entschlüsseln",
                                                                        u"Jetzt verschlüsseln? Verschlüsseln"}));
    // XOR is its own inverse, so decrypting the pattern gives the pattern XOR the key.
    QCOMPARE(test::ReadBytes(dir / "a.pdf"),
             test::XorReference(test::PatternBytes(300, 41), test::PatternBytes(400, 43)));
    QVERIFY(std::filesystem::exists(dir / "b.txt.kelvaris"));
    // The mode is left as the last file's: encryption.
    QCOMPARE(window->State().OperationMode, Operation::Encrypt);
  }

  // The bytes of the dropped address as they are: a Latin-1 name is no UTF-8.
  void droppedFileWhoseNameIsNotUtf8IsEncryptedUnderItsOwnName() {
    ShowActive();
    // 0xE9 is é in Latin-1, a single byte that is not valid UTF-8.
    const auto source = dir / std::string("caf\xe9.pdf");
    const auto key = dir / "p.kelkey";
    test::WriteBytes(source, test::PatternBytes(700, 71));
    test::WriteBytes(key, test::PatternBytes(800, 72));
    test::Services.dialogAnswers = {test::U16(key)};
    QMimeData data;
    // The folder is percent-encoded except its slashes, and the name carries %E9 for the raw byte.
    data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(dir.Root().string()).toPercentEncoding("/") +
                                    "/caf%E9.pdf")});

    QVERIFY(DragAndDrop(data).dropped);
    WaitForHandedFiles();

    // The output keeps the raw byte in its name, with ".kelvaris" added.
    QCOMPARE(test::ReadBytes(dir / std::string("caf\xe9.pdf.kelvaris")),
             test::XorReference(test::PatternBytes(700, 71), test::PatternBytes(800, 72)));
  }

  // "lnk/.." is where the kernel takes it, the parent of the link's target, not the decoy beside lnk.
  void droppedFileThroughALinkAndDotDotIsTheOneTheKernelReaches() {
    ShowActive();
    std::filesystem::create_directories(dir / "echt" / "innen");
    // lnk leads to echt/innen, so the kernel takes lnk/.. as echt, while dir/x.kelvaris is the
    // decoy beside lnk.
    std::filesystem::create_directory_symlink(dir / "echt" / "innen", dir / "lnk");
    const auto key = dir / "p.kelkey";
    test::WriteBytes(dir / "echt" / "x.kelvaris", test::PatternBytes(600, 81));
    test::WriteBytes(dir / "x.kelvaris", test::PatternBytes(600, 82));
    test::WriteBytes(key, test::PatternBytes(700, 83));
    test::Services.dialogAnswers = {test::U16(key)};
    QMimeData data;
    data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(dir.Root().string()).toPercentEncoding("/") +
                                    "/lnk/../x.kelvaris")});

    QVERIFY(DragAndDrop(data).dropped);
    WaitForHandedFiles();

    // Decrypting x.kelvaris writes x next to it, so only echt/x may appear.
    QVERIFY(!std::filesystem::exists(dir / "x"));
    QVERIFY(std::filesystem::exists(dir / "echt" / "x"));
    QCOMPARE(test::ReadBytes(dir / "echt" / "x"),
             test::XorReference(test::PatternBytes(600, 81), test::PatternBytes(700, 83)));
  }

  void droppedFilesEncryptedWithOneKeyOnlyTheFirstIsEncrypted() {
    ShowActive();
    const auto key = dir / "p.kelkey";
    test::WriteBytes(key, test::PatternBytes(500, 61));
    std::vector<std::filesystem::path> sources;
    for (const char* name : {"eins.txt", "zwei.txt", "drei.txt"}) {
      sources.push_back(dir / name);
      test::WriteBytes(sources.back(), test::PatternBytes(100, 62));
    }
    // Three answers, one per file, all the same key.
    test::Services.dialogAnswers = {test::U16(key), test::U16(key), test::U16(key)};

    QVERIFY(DragAndDrop(*Files(sources)).dropped);
    WaitForHandedFiles();

    QVERIFY(std::filesystem::exists(dir / "eins.txt.kelvaris"));
    QVERIFY(!std::filesystem::exists(dir / "zwei.txt.kelvaris"));
    QVERIFY(!std::filesystem::exists(dir / "drei.txt.kelvaris"));
    // Each refusal names its file, and the last box says what was not done and why.
    std::size_t refusals = 0;
    // Refusals for the second and third files, sources[1] and sources[2], each a box whose note
    // names that file's path.
    for (std::size_t i : {1, 2}) {
      const auto named =
          test::Box(WithNote(MessageOf(MessageId::KeyUsedInBatch), MessageId::HandedFile, test::U16(sources[i])));
      for (const auto& box : test::Services.Boxes()) refusals += box == named ? 1 : 0;
    }
    // Exactly one such box for each.
    QCOMPARE(refusals, std::size_t{2});
    QCOMPARE(test::Services.Boxes().back(),
             test::Box(MessageId::BatchAccount,
                       u"Von 3 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: zwei.txt "
                       u"(Schlüssel schon verwendet), drei.txt (Schlüssel schon verwendet)."));
  }

  // A key counts as used in a batch by its content: a copy under another name is refused for the
  // second file, another key is not.
  void droppedFilesWithACopyOfTheFirstFilesKeyEncryptOnlyTheFirst_data() {
    QTest::addColumn<bool>("copy");
    QTest::newRow("a copy of the key") << true;
    QTest::newRow("another key") << false;
  }
  void droppedFilesWithACopyOfTheFirstFilesKeyEncryptOnlyTheFirst() {
    QFETCH(bool, copy);
    ShowActive();
    const auto key = dir / "p.kelkey";
    const auto second = dir / "zweiter.kelkey";
    test::WriteBytes(key, test::PatternBytes(500, 64));
    // Seed 64 again makes a copy of the first key's bytes; seed 65 makes another key.
    test::WriteBytes(second, test::PatternBytes(500, copy ? 64 : 65));
    test::WriteBytes(dir / "eins.txt", test::PatternBytes(100, 66));
    test::WriteBytes(dir / "zwei.txt", test::PatternBytes(100, 67));
    test::Services.dialogAnswers = {test::U16(key), test::U16(second)};

    QVERIFY(DragAndDrop(*Files({dir / "eins.txt", dir / "zwei.txt"})).dropped);
    WaitForHandedFiles();

    QVERIFY(std::filesystem::exists(dir / "eins.txt.kelvaris"));
    // The second file is encrypted only with the other key.
    QCOMPARE(std::filesystem::exists(dir / "zwei.txt.kelvaris"), !copy);
    const auto boxes = test::Services.Boxes();
    const auto refusal = std::find(
        boxes.begin(), boxes.end(),
        test::Box(WithNote(MessageOf(MessageId::KeyUsedInBatch), MessageId::HandedFile, test::U16(dir / "zwei.txt"))));
    QCOMPARE(refusal != boxes.end(), copy);
    if (copy) {
      // Refused after the second key was chosen, followed only by the batch's account.
      QVERIFY(refusal + 2 == boxes.end());
      // The box before it acknowledges the second key, so the refusal came after that key was
      // chosen.
      QCOMPARE((refusal - 1)->text, u"Sie haben den folgenden Schlüssel ausgewählt:\n" + test::U16(second));
      QCOMPARE(boxes.back(), test::Box(MessageId::BatchAccount,
                                       u"Von 2 Dateien wurde 1 verschlüsselt. Nicht "
                                       u"verschlüsselt: zwei.txt (Schlüssel schon verwendet)."));
    }
  }

  void droppedFolderIsRefusedAtOnceAsASourceThatCannotBeOpened() {
    ShowActive();
    std::filesystem::create_directory(dir / "Ordner");
    test::WriteBytes(dir / "p.kelkey", test::PatternBytes(10, 51));
    test::Services.dialogAnswers = {test::U16(dir / "p.kelkey")};

    QVERIFY(DragAndDrop(*Files({dir / "Ordner"})).dropped);
    WaitForHandedFiles();

    // Refused at once: no acknowledgement, no key dialog, no question.
    QCOMPARE(test::Services.calls.size(), std::size_t{1});
    QCOMPARE(test::Services.Boxes().back().text,
             u"Die Quelldatei kann nicht geöffnet werden.\n\nDatei: " + test::U16(dir / "Ordner"));
    QVERIFY(!std::filesystem::exists(dir / "Ordner.kelvaris"));
  }

  void whatIsNotALocalFileIsRefused_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("web address") << "web";
    QTest::newRow("text") << "text";
    QTest::newRow("a file and a web address") << "mixed";
  }
  void whatIsNotALocalFileIsRefused() {
    QFETCH(QString, what);
    ShowActive();
    test::WriteBytes(dir / "a.txt", test::PatternBytes(10, 61));
    QMimeData data;
    // Only local file URLs count: a web address, bare text naming a file, or a list mixing a file
    // with a web address is refused as a whole.
    if (what == "web") data.setUrls({QUrl("https://www.kelvaris.de/software/")});
    if (what == "text") data.setText(QString::fromStdU16String(test::U16(dir / "a.txt")));
    if (what == "mixed")
      data.setUrls(
          {QUrl::fromLocalFile(QString::fromStdU16String(test::U16(dir / "a.txt"))), QUrl("https://www.kelvaris.de/")});

    const DragOutcome outcome = DragAndDrop(data);

    // Refused already at enter, and the drop sent after it is refused as well.
    QVERIFY(!outcome.entered);
    QVERIFY(!outcome.dropped);
    QVERIFY(!window->Busy());
    // Queued events run before the check, so work posted by the drop would show up in the calls.
    QCoreApplication::processEvents();
    QVERIFY(test::Services.calls.empty());
  }

  void dropsDuringASequenceAreRefused() {
    ShowActive();
    const auto source = dir / "source.txt";
    const auto key = dir / "p.kelkey";
    const auto other = dir / "refused.txt";
    test::WriteBytes(source, test::PatternBytes(100, 71));
    test::WriteBytes(other, test::PatternBytes(100, 72));
    test::WriteBytes(key, test::PatternBytes(100, 73));
    // Every dialog, every box and the run itself meet a drop of the other file.
    int refused = 0;
    int attempts = 0;
    // Each scripted call tries to drop the other file; it counts as refused only when both enter
    // and drop were refused.
    test::Services.whileOpen = [&] {
      ++attempts;
      const DragOutcome outcome = DragAndDrop(*Files({other}));
      refused += !outcome.entered && !outcome.dropped ? 1 : 0;
    };

    test::Services.dialogAnswers = {test::U16(key)};
    // The first drop itself is taken; the hook's drops come during its sequence.
    QVERIFY(DragAndDrop(*Files({source})).dropped);
    WaitForHandedFiles();
    // Acknowledgement, key dialog and its acknowledgement, question, run, completion.
    QCOMPARE(attempts, 6);

    test::Services.dialogAnswers = {test::U16(source), test::U16(key)};
    QTest::mouseClick(Find(RunButtonName), Qt::LeftButton);
    // Seven more: the run button's run also has the source dialog, one step more than the drop's
    // six.
    QCOMPARE(attempts, 13);
    QCOMPARE(refused, attempts);
    QCoreApplication::processEvents();
    // Only the first sequence's source was encrypted; the refused file never was.
    QVERIFY(std::filesystem::exists(dir / "source.txt.kelvaris"));
    QVERIFY(!std::filesystem::exists(dir / "refused.txt.kelvaris"));
    QVERIFY(!window->Busy());
  }
};

}  // namespace kelvaris

// Builds the QApplication and runs every test slot; the moc output for this file's Q_OBJECT class
// is included below.
QTEST_MAIN(kelvaris::MainWindowTest)
#include "MainWindowTest.moc"
