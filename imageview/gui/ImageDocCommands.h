#pragma once
// The image document's own open command in the window system: the dialog, then the document's open.
class wxWindow;
class CImageDoc;

// Returns false when the dialog was cancelled (nothing changes then).
bool RunImageOpenCommand(wxWindow* parent, CImageDoc& doc);
