// A control answers WM_GETOBJECT for its client with the system's standard object,
// wrapped so that only the name and the description are its own. Screen readers (NVDA,
// JAWS, Narrator through UI Automation's bridge) read a control's IAccessible from there;
// Dynamic Annotation would do the same, but Wine leaves it unimplemented, so it could
// not be tested.
#include "window/win32/AccessibleNames.h"

#include <commctrl.h>
#include <oleacc.h>

#include <memory>
#include <string>

namespace kelvaris {
namespace {

// Together with NamedControlProc, this is the key SetWindowSubclass and RemoveWindowSubclass match
// on.
constexpr UINT_PTR NameSubclassId = 1;

// Owned by the subclass: allocated in GiveAccessibleName, read on each WM_GETOBJECT and deleted at
// WM_NCDESTROY; each wrapper holds its own copy, so it may outlive the control.
struct AccessibleTexts {
  std::wstring name;
  std::wstring description;
};

// Only a question about the control itself (CHILDID_SELF in a VT_I4) gets the own texts; any other
// VARIANT, such as a child index, goes to the standard object.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The caller frees the BSTR; a null out pointer gives E_POINTER, an allocation failure
// E_OUTOFMEMORY.
HRESULT CopyText(const std::wstring& text, BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *result ? S_OK : E_OUTOFMEMORY;
}

// IIDs by __uuidof: oleacc's import library and uuid both define IID_IAccessible.
class NamedAccessible final : public IAccessible, public IOleWindow {
 public:
  // Takes over the caller's reference on standard, which only the destructor releases.
  NamedAccessible(HWND control, IAccessible* standard, AccessibleTexts texts)
      : control_(control), standard_(standard), texts_(std::move(texts)) {}
  NamedAccessible(const NamedAccessible&) = delete;
  NamedAccessible& operator=(const NamedAccessible&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    // The out pointer is cleared before any failure, as COM requires.
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch map to the IAccessible base, so every query for them returns one
    // pointer and the object keeps a single COM identity despite its two bases.
    if (id == __uuidof(IUnknown) || id == __uuidof(IDispatch) || id == __uuidof(IAccessible)) {
      *object = static_cast<IAccessible*>(this);
    } else if (id == __uuidof(IOleWindow)) {
      *object = static_cast<IOleWindow*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // Each successful query hands out a reference that the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  // The count changes atomically; the release that reaches zero deletes the wrapper, and with it
  // its reference on the standard object.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  // IOleWindow, by which WindowFromAccessibleObject finds the control.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = control_;
    return S_OK;
  }
  // Not supported; callers only need GetWindow.
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return standard_->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* dispatchIds) override {
    return standard_->GetIDsOfNames(id, names, count, locale, dispatchIds);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override {
    return standard_->Invoke(member, id, locale, flags, parameters, result, exception, argumentError);
  }

  // IAccessible: the two texts of its own, the rest from the standard object.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // For the control itself the name comes from texts_; for a child, from the standard object.
    return IsSelf(child) ? CopyText(texts_.name, name) : standard_->get_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override {
    return IsSelf(child) ? CopyText(texts_.description, description)
                         : standard_->get_accDescription(child, description);
  }
  // Everything below is forwarded as is, so role, state, location, navigation and value are those
  // of the standard object.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return standard_->get_accParent(parent); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return standard_->get_accChildCount(count); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return standard_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return standard_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    return standard_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
    return standard_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return standard_->get_accFocus(child); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override { return standard_->accSelect(flags, child); }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override {
    return standard_->accHitTest(x, y, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return standard_->accDoDefaultAction(child); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_->put_accValue(child, value);
  }

 private:
  // Private, so only Release can destroy the wrapper, and never while references remain.
  ~NamedAccessible() { standard_->Release(); }

  // Starts at 1 for the creator's reference, which ClientObject gives up once LresultFromObject
  // has taken its own.
  LONG references_ = 1;
  HWND control_;
  IAccessible* standard_;
  AccessibleTexts texts_;
};

// 0 when the standard object cannot be had: the control then answers as it would anyway.
LRESULT ClientObject(HWND control, WPARAM flags, const AccessibleTexts& texts) {
  // Each request builds a new standard object and a new wrapper; none is cached between requests.
  IAccessible* standard = nullptr;
  if (FAILED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                       reinterpret_cast<void**>(&standard)))) {
    return 0;
  }
  auto* named = new NamedAccessible(control, standard, texts);
  // LresultFromObject keeps its own reference for the client; the creator's is dropped next, so
  // from then on only the client's references keep the wrapper alive.
  const LRESULT result = LresultFromObject(__uuidof(IAccessible), flags, static_cast<IAccessible*>(named));
  named->Release();
  // A negative result is an error HRESULT; 0 makes NamedControlProc fall through to
  // DefSubclassProc.
  return result > 0 ? result : 0;
}

LRESULT CALLBACK NamedControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  // The pointer stored by GiveAccessibleName.
  auto* texts = reinterpret_cast<AccessibleTexts*>(data);
  // The object id arrives zero- or sign-extended; only its 32 bits count.
  if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
    // A zero result falls through, so the control still answers with what it would give without
    // the subclass.
    if (const LRESULT object = ClientObject(control, wParam, *texts)) return object;
  } else if (message == WM_NCDESTROY) {
    // WM_NCDESTROY is the last message a window gets: the subclass is removed and its texts freed,
    // and the message still goes on to the control's own procedure.
    RemoveWindowSubclass(control, NamedControlProc, NameSubclassId);
    delete texts;
  }
  return DefSubclassProc(control, message, wParam, lParam);
}

}  // namespace

// A null control is ignored.
void GiveAccessibleName(HWND control, const wchar_t* name, const wchar_t* description) {
  if (!control) return;
  // name and description are copied into std::wstring, so both must point to valid, NUL-terminated
  // strings.
  auto texts = std::make_unique<AccessibleTexts>(AccessibleTexts{name, description});
  if (SetWindowSubclass(control, NamedControlProc, NameSubclassId, reinterpret_cast<DWORD_PTR>(texts.get()))) {
    // Ownership passes to the subclass only when it was installed; otherwise the unique_ptr frees
    // the texts.
    texts.release();
  }
}

}  // namespace kelvaris
