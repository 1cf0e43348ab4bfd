// The window front end's widgets, found by the ids of their controls.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "platform/ui/component.h"

namespace displaytest {

// The front end marks each widget with the id of its control. Looked for
// within one window, or else in every top-level window.
template <class W = QWidget>
W* WidgetOf(const platform::ui::Control& c, const QWidget* within = nullptr) {
  auto in = [&](const QWidget* top) -> W* {
    for (W* w : top->findChildren<W*>())
      if (w->property("halv_component").toULongLong() == c.Id()) return w;
    return nullptr;
  };
  if (within) return in(within);
  for (const QWidget* top : QApplication::topLevelWidgets())
    if (W* w = in(top)) return w;
  return nullptr;
}

// The pixels in which two pictures differ plainly to the eye: by more than
// `by` over their three colours.
inline int Contrasting(const QImage& a, const QImage& b, int by = 200) {
  int n = 0;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      n += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > by;
    }
  return n;
}

}  // namespace displaytest
