#pragma once
// CImageDoc: the image document base. It lists the images it holds and names the current one, which its
// views show; a derived document creates its own images. The open dialog belongs to the window shell:
// it asks for a path with kOpenFilter and the remembered filter index, then calls OnFileOpenChosen.
#include <functional>
#include <string>
#include <vector>

class CRaster;
class CImageView;

class CImageDoc {
public:
    static const char* const kOpenFilter;
    // The open dialog's last filter choice, shared by all documents for the rest of the run.
    static int s_nOpenFilterIndex;

    CImageDoc();
    virtual ~CImageDoc();
    CImageDoc(const CImageDoc&) = delete;
    CImageDoc& operator=(const CImageDoc&) = delete;

    virtual bool OnNewDocument() { return true; }
    // Loads the file into the current image and shows it. False when there is no current image or the
    // file cannot be loaded as an image.
    virtual bool OnOpenDocument(const char* path);
    // The open command after the user accepted the dialog.
    void OnFileOpenChosen(const char* path, int filterIndex);

    void AddView(CImageView* view);
    void RemoveView(CImageView* view);
    void UpdateAllViews(CImageView* sender, int hint, const void* pHint);

    const std::string& GetPathName() const { return m_strPathName; }
    void SetPathName(const std::string& path, bool addToRecent);
    // Receives the paths that join the recent-file list.
    std::function<void(const std::string&)> m_fnAddToRecentFiles;

    std::vector<CRaster*> m_Images;
    CRaster* m_pCurImage = nullptr;

protected:
    std::vector<CImageView*> m_Views;
    std::string m_strPathName;
};
