/*
 * Puts UTF-8 text on the system clipboard as a new text object, reporting a failed open or set in
 * a plain message.
 */
#include "app/gui/Clipboard.h"

#include <wx/clipbrd.h>

#include "platform/MessageSink.h"

void CopyTextToClipboard(const std::string& text)
{
    if (!wxTheClipboard->Open()) {
        pelisk::ShowMessage("Cannot open the Clipboard", pelisk::MessageIcon::Plain);
        return;
    }
    if (!wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.c_str()))))
        pelisk::ShowMessage("Unable to set Clipboard data", pelisk::MessageIcon::Plain);
    // Also reached after a failed SetData, so an opened clipboard is not left open.
    wxTheClipboard->Close();
}
