// A set of pixels given as disjoint rectangles: the clip regions of device contexts and the
// layer's regions. Only rectangle-built shapes exist (no curves).
#pragma once

#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui::gdi {

class RectSet {
  public:
    RectSet() = default;
    explicit RectSet(const RECT& rect) { unite(rect); }

    bool empty() const { return m_rects.empty(); }
    // Invariant: the rectangles are non-empty and do not overlap.
    const std::vector<RECT>& rects() const { return m_rects; }
    // The smallest rectangle holding every pixel; (0, 0, 0, 0) when empty.
    RECT bounds() const;
    // NULLREGION, SIMPLEREGION (one rectangle) or COMPLEXREGION.
    int kind() const;
    bool contains(int x, int y) const;
    bool operator==(const RectSet& other) const;

    void clear() { m_rects.clear(); }
    void unite(const RECT& rect);
    void unite(const RectSet& other);
    void intersect(const RECT& rect);
    void intersect(const RectSet& other);
    void subtract(const RECT& rect);
    void subtract(const RectSet& other);
    void offset(int dx, int dy);

  private:
    std::vector<RECT> m_rects;
};

}  // namespace ui::gdi
