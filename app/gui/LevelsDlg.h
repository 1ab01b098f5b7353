#pragma once
// The levels dialog: the model's histogram picture with the two level markers painted over it, two scroll
// bars that move the levels, the level edits, scale type and units. Apply hands the model's result to the
// document through `apply`.
#include <wx/dialog.h>

#include <functional>

#include "app/LevelsDlgModel.h"
#include "app/gui/DialogBinder.h"

class wxScrollBar;
class wxScrollEvent;
class wxRadioButton;
class wxTextCtrl;
class CHistogramWindow;

class CLevelsDlg : public wxDialog {
public:
    using ApplyFn = std::function<void(const CLevelsDlgModel::APPLY&)>;
    // The model must have been initialised (CLevelsDlgModel::Init returned true).
    CLevelsDlg(wxWindow* parent, CLevelsDlgModel& model, ApplyFn apply);

    CHistogramWindow* Histogram() const { return m_pHistogram; }

private:
    void OnScroll(wxScrollEvent& event);
    void OnUnits(int units);
    bool Apply();
    void ShowModel();

    CLevelsDlgModel& m_model;
    ApplyFn m_apply;
    CHistogramWindow* m_pHistogram = nullptr;
    wxScrollBar* m_pLowBar = nullptr;
    wxScrollBar* m_pHighBar = nullptr;
    wxTextCtrl* m_pLowEdit = nullptr;
    wxTextCtrl* m_pHighEdit = nullptr;
    wxRadioButton* m_pUnits[3] = {};
    wxRadioButton* m_pScale[2] = {};
};

// The owner-drawn picture: the histogram bitmap and the two marker columns.
class CHistogramWindow : public wxWindow {
public:
    CHistogramWindow(wxWindow* parent, const CLevelsDlgModel& model);
    // Repaints only the columns a marker left and the ones it moved to.
    void MarkersMoved(int oldLow, int oldHigh);

private:
    void OnPaint(wxPaintEvent& event);

    const CLevelsDlgModel& m_model;
    wxBitmap m_picture;
};
