#pragma once
// The selection rectangle dialog's window: made from dialog 400 of the view library in force (its
// controls, texts and order) and laid out by sizers at its natural size, transient for the frame, shown
// without taking the focus. Every decision is CSelRectDlgModel's; an edit is a text field with a spin
// button beside it (a spin control would clamp and re-validate each keystroke on its own). A keystroke's
// text is taken at once where the model accepts it; the rest is taken when finished: Enter, the focus
// leaving the edit, or a spin step.
#include "imageview/ImageView.h"

class wxWindow;

// Makes the dialog for a view; the returned handle owns the window and destroys it once, also when the
// frame has destroyed its children first.
ISelRectDialog* CreateSelRectDialogWindow(wxWindow* parent, CImageView* owner, const KELVARA_DIALOG* layout);
