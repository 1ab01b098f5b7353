/*
 * Holds the document side of the document and view pairing. It keeps a list of views and passes
 * each update hint to every view except the sender. It loads files into the current image and
 * records the document path, handing it to a recent-files callback when one is set. Views learn
 * their document through SetDocument: AddView sets it, and RemoveView and the destructor clear it
 * for the views in the list.
 */
#include "imageview/ImageDoc.h"

#include <algorithm>

#include "imageview/ImageView.h"
#include "raster/Raster.h"

const char* const CImageDoc::kOpenFilter =
    "Image Files (*.bmp;*.jpg;*.tif;*.gif;*.pcx;*.tga;*.png)|*.bmp;*.jpg;*.tif;*.gif;*.pcx;*.tga;*.png|"
    "Windows Bitmaps (*.bmp)|*.bmp|GIF images (*.gif)|*.gif|JPEG images (*.jpg)|*.jpg|TIFF images (*.tif)|*.tif|"
    "PCX images (*.pcx)|*.pcx|TGA images (*.tga)|*.tga|PNG images (*.png)|*.png|All Files (*.*)|*.*||";

int CImageDoc::s_nOpenFilterIndex = 1;

CImageDoc::CImageDoc() { m_Images.reserve(10); }

CImageDoc::~CImageDoc()
{
    // Each listed view is detached so it no longer refers to this document once it is gone.
    for (CImageView* view : m_Views) view->SetDocument(nullptr);
}

bool CImageDoc::OnOpenDocument(const char* path)
{
    if (path == nullptr || m_pCurImage == nullptr) return false;
    const bool loaded = m_pCurImage->LoadFromPath(path, kFormatNone);
    // The views are told to redraw and reload the current image even when the load fails, so they
    // show whatever the image holds afterwards. The path is recorded, and added to recent files,
    // only on success.
    UpdateAllViews(nullptr, CImageView::HINT_REDRAW | CImageView::HINT_SET_IMAGE, nullptr);
    if (!loaded) return false;
    SetPathName(path, true);
    return true;
}

void CImageDoc::OnFileOpenChosen(const char* path, int filterIndex)
{
    s_nOpenFilterIndex = filterIndex;
    // The load result is not checked; the views get a second redraw and image reset either way.
    OnOpenDocument(path);
    UpdateAllViews(nullptr, CImageView::HINT_REDRAW | CImageView::HINT_SET_IMAGE, nullptr);
}

void CImageDoc::AddView(CImageView* view)
{
    // A view already in the list is not added twice, but it is still pointed at this document.
    if (std::find(m_Views.begin(), m_Views.end(), view) == m_Views.end()) m_Views.push_back(view);
    view->SetDocument(this);
}

void CImageDoc::RemoveView(CImageView* view)
{
    m_Views.erase(std::remove(m_Views.begin(), m_Views.end(), view), m_Views.end());
    // The view's document is cleared only when it is this one, so a view since moved to another
    // document keeps it.
    if (view->GetDocument() == this) view->SetDocument(nullptr);
}

void CImageDoc::UpdateAllViews(CImageView* sender, int hint, const void* pHint)
{
    for (CImageView* view : m_Views)
        if (view != sender) view->OnUpdate(hint, pHint);
}

void CImageDoc::SetPathName(const std::string& path, bool addToRecent)
{
    m_strPathName = path;
    if (addToRecent && m_fnAddToRecentFiles) m_fnAddToRecentFiles(path);
}
