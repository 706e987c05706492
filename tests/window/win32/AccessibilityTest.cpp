// What a screen reader reads from MainWindow's controls, asked in-process as it
// asks: WM_GETOBJECT for the client object, then IAccessible. Wine's oleacc has
// no push-button proxy (its standard object of a button is a plain client), so
// what is checked beyond the two texts is that the rest comes from that object.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <string>

#include "WindowTestSupport.h"
#include "window/win32/ControlIds.h"
#include "window/win32/EventLoop.h"
#include "window/win32/MainWindow.h"

namespace kelvaris {
namespace {

// Every query below passes this VARIANT, so each answer is about the control's own object and not
// about one of its children.
const VARIANT Self = [] {
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  return self;
}();

// One reference to a COM object, released on every path.
template <class Interface>
class ComRef {
 public:
  // Holds at most one reference and releases it when it goes out of scope, so an early return from
  // a failed ASSERT does not leak the object.
  ComRef() = default;
  ~ComRef() {
    if (object_) object_->Release();
  }
  // Copying is deleted so that one reference is never released twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  Interface* operator->() const { return object_; }
  Interface* Get() const { return object_; }
  // Put and Out expose the slot for a call to fill. Use them only while the ComRef is empty, or
  // the held pointer is overwritten without a Release.
  Interface** Put() { return &object_; }
  void** Out() { return reinterpret_cast<void**>(&object_); }
  // Releases early and leaves the slot empty. The last test uses this to drop its object at a
  // chosen moment rather than at scope end.
  void Reset() {
    if (object_) object_->Release();
    object_ = nullptr;
  }

 private:
  Interface* object_ = nullptr;
};

// Takes ownership of a successful BSTR, copying SysStringLen characters before freeing it. A
// failure or null string becomes the HRESULT in parentheses, such as "(1)" for S_FALSE, so a
// failed expectation shows the code instead of an empty string.
std::wstring Text(HRESULT result, BSTR text) {
  if (result != S_OK || !text) return L"(" + std::to_wstring(result) + L")";
  std::wstring copy(text, SysStringLen(text));
  SysFreeString(text);
  return copy;
}

std::wstring NameOf(IAccessible* object) {
  BSTR name = nullptr;
  const HRESULT result = object->get_accName(Self, &name);
  return Text(result, name);
}

std::wstring DescriptionOf(IAccessible* object) {
  BSTR description = nullptr;
  const HRESULT result = object->get_accDescription(Self, &description);
  return Text(result, description);
}

// Returns -1 when the call fails or the role is not an integer. No system role has that value, so
// -1 always means the role could not be read.
LONG RoleOf(IAccessible* object) {
  VARIANT role{};
  if (object->get_accRole(Self, &role) != S_OK || role.vt != VT_I4) return -1;
  return role.lVal;
}

// The object the control hands out, as a client in another process receives it.
HRESULT AskControl(HWND control, ComRef<IAccessible>& object) {
  // A control that supplies its own object answers with a positive LRESULT. Zero means it leaves
  // the request to the system, which here counts as failure.
  const LRESULT answer = SendMessageW(control, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_CLIENT));
  if (answer <= 0) return E_FAIL;
  // Turns the LRESULT into an interface pointer the way a client in another process would, and
  // stores the new reference in object.
  return ObjectFromLresult(answer, __uuidof(IAccessible), 0, object.Out());
}

class AccessibilityTest : public ::testing::Test {
 protected:
  // COM and the common controls are set up once for the whole suite. ICC_BAR_CLASSES includes the
  // tooltip class the buttons rely on.
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
    PrepareDisplay();
  }
  static void TearDownTestSuite() { CoUninitialize(); }

  // Each test gets a fresh main window. The ASSERT ends the test early if creation fails.
  void SetUp() override {
    window_ = CreateMainWindow(nullptr, nullptr);
    ASSERT_TRUE(window_.mainWindow);
    AttachEventLoop(window_);
  }

  void TearDown() override {
    DestroyTooltips();
    DestroyMainWindow();
    DeleteFonts();
    test::Pump();
  }

  MainWindowHandles window_;
};

// The pointer to member picks the button's field from whatever MainWindowHandles the fixture
// holds, so the table can stay static.
struct NamedButton {
  HWND MainWindowHandles::*button;
  const char16_t* name;
  const char16_t* description;
};

const NamedButton ImageButtons[] = {
    {&MainWindowHandles::keysLinkButton, u"Downloadbereich für Schlüssel",
     u"Hier gelangen Sie zu den Schlüsseln im Downloadbereich."},
    {&MainWindowHandles::helpLinkButton, u"Funktionsweise von Kelvaris",
     u"Hier erfahren Sie mehr über die Funktionsweise von Kelvaris."},
};

// Relies on wchar_t being 16-bit UTF-16, as it is on Windows.
std::wstring Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

TEST_F(AccessibilityTest, EachImageButtonAnswersWithItsNameAndItsTooltipAsDescription) {
  for (const NamedButton& row : ImageButtons) {
    const HWND button = window_.*row.button;
    // Tags each failure with the control id, so it is clear which table row failed.
    SCOPED_TRACE(GetDlgCtrlID(button));
    ComRef<IAccessible> object;
    ASSERT_EQ(AskControl(button, object), S_OK);
    EXPECT_EQ(NameOf(object.Get()), Wide(row.name));
    EXPECT_EQ(DescriptionOf(object.Get()), Wide(row.description));

    // What every client calls first reaches the same answer.
    ComRef<IAccessible> fromWindow;
    // AccessibleObjectFromWindow also travels through WM_GETOBJECT, so it must reach the same name
    // as the direct request.
    ASSERT_EQ(AccessibleObjectFromWindow(button, OBJID_CLIENT, __uuidof(IAccessible), fromWindow.Out()), S_OK);
    EXPECT_EQ(NameOf(fromWindow.Get()), Wide(row.name));
  }
}

TEST_F(AccessibilityTest, EverythingElseComesFromTheSystemsStandardObject) {
  const HWND button = window_.keysLinkButton;
  ComRef<IAccessible> object;
  ASSERT_EQ(AskControl(button, object), S_OK);
  ComRef<IAccessible> standard;
  ASSERT_EQ(CreateStdAccessibleObject(button, OBJID_CLIENT, __uuidof(IAccessible), standard.Out()), S_OK);

  EXPECT_EQ(RoleOf(object.Get()), RoleOf(standard.Get()));
  // Guards against both calls failing and the two -1 results passing as equal roles.
  EXPECT_NE(RoleOf(object.Get()), -1);
  LONG left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(object->accLocation(&left, &top, &width, &height, Self), S_OK);
  RECT onScreen{};
  GetWindowRect(button, &onScreen);
  EXPECT_EQ(left, onScreen.left);
  EXPECT_EQ(top, onScreen.top);
  // The image buttons are expected to be 50 by 50 pixels on screen.
  EXPECT_EQ(width, 50);
  EXPECT_EQ(height, 50);
  ComRef<IDispatch> parent;
  EXPECT_EQ(object->get_accParent(parent.Put()), S_OK);
  EXPECT_NE(parent.Get(), nullptr);

  HWND found = nullptr;
  // The object must map back to its own button. Otherwise a client could not link what it reads to
  // a window.
  ASSERT_EQ(WindowFromAccessibleObject(object.Get(), &found), S_OK);
  EXPECT_EQ(found, button);
  // Other objects of the button stay the system's.
  EXPECT_EQ(SendMessageW(button, WM_GETOBJECT, 0, static_cast<LPARAM>(OBJID_WINDOW)), 0);
}

TEST_F(AccessibilityTest, TheOtherControlsAreNamedByTheirTextsAlready) {
  const std::pair<int, const wchar_t*> rows[] = {
      {EncryptOption, L"Verschlüsseln"},
      {DecryptOption, L"Entschlüsseln"},
      {RunButton, L"Ausführen"},
      {TitleLabel, L"Kelvaris"},
      {PromptLabel, L"Bitte treffen Sie eine Wahl:"},
  };
  for (const auto& [id, name] : rows) {
    ComRef<IAccessible> object;
    ASSERT_EQ(AccessibleObjectFromWindow(GetDlgItem(window_.mainWindow, id), OBJID_CLIENT, __uuidof(IAccessible),
                                         object.Out()),
              S_OK);
    EXPECT_EQ(NameOf(object.Get()), name);
  }
}

// The object outlives its window and must still give the name. Reset releases it while COM is
// still initialised.
TEST_F(AccessibilityTest, AnObjectHeldPastTheWindowStillAnswersAndGoesCleanly) {
  ComRef<IAccessible> object;
  ASSERT_EQ(AskControl(window_.helpLinkButton, object), S_OK);
  DestroyTooltips();
  DestroyMainWindow();
  test::Pump();
  EXPECT_EQ(NameOf(object.Get()), L"Funktionsweise von Kelvaris");
  object.Reset();
}

}  // namespace
}  // namespace kelvaris
