/*
 * Paints the subclassed progress control off-screen with GDI. Attach installs Proc as a window
 * subclass and passes this object as its reference data. Proc answers WM_PAINT by calling Paint,
 * which renders the shared bar arithmetic through a GdiBarPainter bound to a memory DC and then
 * copies the result to the screen. Proc removes the subclass on WM_NCDESTROY. SetPos and Repaint
 * change state_ or ask for a later or an immediate repaint.
 */
#include "ui/win32/gradient_bar.h"

#include <commctrl.h>

#include "comm/win32/wide_text.h"

namespace quorvan::win32 {

namespace {
// Together with Proc, this id names the subclass, so Attach, the destructor and the WM_NCDESTROY
// handler must all use the same value.
constexpr UINT_PTR kSubclassId = 1014;
}  // namespace

void GdiBarPainter::FillRect(const BarRect& rect, uint32_t colour) {
  // Empty or inverted rectangles draw nothing and create no brush.
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  const RECT area{rect.left, rect.top, rect.right, rect.bottom};
  HBRUSH brush = CreateSolidBrush(colour);  // 0x00BBGGRR is a COLORREF
  ::FillRect(dc_, &area, brush);
  // A brush is created and freed on every call, so no GDI object outlives the fill.
  DeleteObject(brush);
}

// The text is measured as UTF-16 in whatever font is selected into dc_, which Paint sets to the
// dialog's font.
TextExtent GdiBarPainter::MeasureText(const std::string& text) {
  const std::wstring wide = WideFromUtf8(text);
  SIZE size{};
  GetTextExtentPoint32W(dc_, wide.c_str(), static_cast<int>(wide.size()), &size);
  return TextExtent{size.cx, size.cy};
}

void GdiBarPainter::DrawCentredText(const BarRect& rect, const std::string& text, uint32_t colour) {
  std::wstring wide = WideFromUtf8(text);
  RECT area{rect.left, rect.top, rect.right, rect.bottom};
  // A transparent background keeps the gradient visible behind the percentage text.
  SetBkMode(dc_, TRANSPARENT);
  SetTextColor(dc_, colour);
  // DT_VCENTER takes effect only together with DT_SINGLELINE.
  DrawTextW(dc_, wide.data(), static_cast<int>(wide.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

bool GradientBar::Attach(HWND control) {
  if (control == nullptr) return false;
  control_ = control;
  // The background starts as the button-face colour that Paint also passes to the arithmetic.
  state_.background = GetSysColor(COLOR_BTNFACE);
  return SetWindowSubclass(control, Proc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
}

// After WM_NCDESTROY, control_ is null and the subclass is already gone, so only a window that
// still exists is unhooked here.
GradientBar::~GradientBar() {
  if (control_ != nullptr && IsWindow(control_)) RemoveWindowSubclass(control_, Proc, kSubclassId);
}

// InvalidateRect asks for no erase; WM_ERASEBKGND is answered anyway, so the background is never
// painted separately.
void GradientBar::SetPos(int32_t pos) {
  state_.pos = pos;
  if (control_ != nullptr) InvalidateRect(control_, nullptr, FALSE);
}

// RDW_UPDATENOW paints before the call returns, instead of waiting for the message loop.
void GradientBar::Repaint() {
  if (control_ != nullptr) RedrawWindow(control_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

LRESULT CALLBACK GradientBar::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                   DWORD_PTR self) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // every pixel comes from the memory context
    case WM_PAINT:
      reinterpret_cast<GradientBar*>(self)->Paint();
      return 0;
    // WM_NCDESTROY is the window's last message: unhooking here and clearing control_ keeps
    // SetPos, Repaint and the destructor from touching a dead handle. The message still goes on to
    // DefSubclassProc.
    case WM_NCDESTROY:
      RemoveWindowSubclass(window, Proc, kSubclassId);
      reinterpret_cast<GradientBar*>(self)->control_ = nullptr;
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

void GradientBar::Paint() {
  PAINTSTRUCT paint;
  HDC screen = BeginPaint(control_, &paint);
  RECT client;
  GetClientRect(control_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // A zero-sized client area skips the drawing, but BeginPaint and EndPaint still run so that the
  // update region is validated.
  if (width > 0 && height > 0) {
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
    // The dialog's font, which the control was given at creation.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(control_), WM_GETFONT, 0, 0));
    // The parent's font is selected only when the parent reports one; otherwise the memory DC
    // keeps its default font.
    HGDIOBJ old_font = font != nullptr ? SelectObject(memory, font) : nullptr;
    GdiBarPainter painter(memory);
    PaintProgressBar(painter, state_, BarRect{0, 0, width, height}, GetSysColor(COLOR_BTNFACE));
    BitBlt(screen, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    // The original objects are selected back before the bitmap and the DC are deleted, because GDI
    // must not delete an object that is still selected into a DC.
    if (old_font != nullptr) SelectObject(memory, old_font);
    SelectObject(memory, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
  EndPaint(control_, &paint);
}

}  // namespace quorvan::win32
