// Panels that only group controls. A toolkit panel with no control that takes
// the keyboard focus takes it itself: Tab then stops on it and nothing on
// screen shows where the keys go. These never take it themselves.
#pragma once

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <utility>

template <class Base>
class TGroupPanelOf : public Base {
public:
    template <class... Args>
    explicit TGroupPanelOf(Args &&...args) : Base(std::forward<Args>(args)...)
    {
        this->m_container.DisableSelfFocus();
    }
};

using TGroupPanel = TGroupPanelOf<wxPanel>;
using TGroupScrolledWindow = TGroupPanelOf<wxScrolledWindow>;
