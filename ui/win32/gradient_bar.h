#pragma once
// The gradient progress bar (control 1014) drawn by this program: the
// template's progress control, subclassed so that its client area is
// painted by the band arithmetic of ui/gradient_render.h into a memory
// device context and copied to the screen in one BitBlt.
//
// Window's thread only.

#include <windows.h>

#include "ui/gradient_render.h"

namespace quorvan::win32 {

// GDI drawing for the bar's arithmetic.
class GdiBarPainter final : public BarPainter {
 public:
  explicit GdiBarPainter(HDC dc) : dc_(dc) {}
  void FillRect(const BarRect& rect, uint32_t colour) override;
  TextExtent MeasureText(const std::string& text) override;
  void DrawCentredText(const BarRect& rect, const std::string& text, uint32_t colour) override;

 private:
  HDC dc_;
};

class GradientBar {
 public:
  // Takes over the painting of `control`; false when it could not.
  bool Attach(HWND control);
  ~GradientBar();

  BarState& State() { return state_; }
  void SetPos(int32_t pos);
  void Repaint();  // now, not at the next paint message

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                               DWORD_PTR self);
  void Paint();

  HWND control_ = nullptr;
  BarState state_;
};

}  // namespace quorvan::win32
