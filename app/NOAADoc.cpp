#include "app/NOAADoc.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/AppVectorSets.h"
#include "app/DocumentCommands.h"
#include "app/NOAAApp.h"
#include "app/NOAAView.h"
#include "app/StatusText.h"
#include "app/WindCompanions.h"
#include "platform/Cp1251.h"
#include "platform/InputFile.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/PrepareDataFile.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/Grid.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

namespace {

constexpr int IDS_APP_TITLE = 57344;
constexpr int IDS_NO_SIGNIFICANT_PIXELS = 154;
constexpr int IDS_CANT_OPEN_FILE = 127;

// The document whose open is running: the readers report their progress through a plain function.
CNOAADoc* g_pProgressTarget = nullptr;

std::string FileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(s[s.size() - n + i]);
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != static_cast<unsigned char>(suffix[i])) return false;
    }
    return true;
}

// The first bytes of a regular file; false for anything else (a FIFO, a device, a folder) or an unreadable
// file.
bool ReadRegularFileHeader(const std::string& path, std::uint8_t* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    const int fd = pelisk::OpenRegularFile(path);
    if (fd < 0) return false;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

std::string AppTitle() { return pelisk::StringResource(IDS_APP_TITLE); }

}  // namespace

bool CompareFileNamesNoCase(const std::string& a, const std::string& b)
{
    // Names on disk are UTF-8: Cyrillic names must fold as Latin ones do. A byte outside a well-formed
    // sequence compares by its own value, after every character.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::size_t si = i, sj = j;
        const std::int32_t ra = pelisk::NextUtf8CodePoint(a, i), rb = pelisk::NextUtf8CodePoint(b, j);
        const std::uint32_t ca =
            ra < 0 ? 0x110000u + static_cast<unsigned char>(a[si]) : pelisk::FoldLetterCase(std::uint32_t(ra));
        const std::uint32_t cb =
            rb < 0 ? 0x110000u + static_cast<unsigned char>(b[sj]) : pelisk::FoldLetterCase(std::uint32_t(rb));
        if (ca != cb) return ca < cb;
    }
    return i >= a.size() && j < b.size();
}

std::string FolderOfPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

FOLDER_SCAN ScanDataFolder(const std::string& openedPath)
{
    FOLDER_SCAN scan;
    const std::string folder = FolderOfPath(openedPath);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return scan;
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = prefix + name;
        std::uint8_t header[DATA_FILE_HEADER_SIZE];
        std::size_t got = 0;
        if (!ReadRegularFileHeader(full, header, sizeof header, got)) continue;
        if (EndsWithNoCase(name, ".vec")) scan.vecFiles.push_back(full);
        if (EndsWithNoCase(name, ".bin")) scan.binFiles.push_back(full);
        if (DetectDataFileKindFromHeader(header, got) != DATA_KIND_UNKNOWN) scan.dataFiles.push_back(full);
    }
    ::closedir(dir);
    std::sort(scan.dataFiles.begin(), scan.dataFiles.end(), CompareFileNamesNoCase);
    return scan;
}

FOLDER_NEIGHBOURS FindNeighbours(const std::vector<std::string>& files, const std::string& openedPath)
{
    FOLDER_NEIGHBOURS n;
    const std::string name = FileNameOf(openedPath);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (FileNameOf(files[i]) == name) n.index = static_cast<int>(i);
    if (files.empty() || n.index < 0) return n;
    const auto index = static_cast<std::size_t>(n.index);
    if (index >= 1) n.prev = files[index - 1];
    if (index + 1 < files.size()) n.next = files[index + 1];
    if (!n.prev.empty()) n.first = files.front();
    if (!n.next.empty()) n.last = files.back();
    return n;
}

CNOAADoc::CNOAADoc(CNOAAApp& app, INOAADocHost* host)
    : m_LevelMapping{m_pDataFile, m_IndexRaster, m_pLutCentre, m_Lut,        m_nEqType,
                     m_dLowLevel, m_dHighLevel,  m_nLowIndex,  m_nHighIndex, m_nLevelUnits},
      m_App(app),
      m_pHost(host)
{
    m_nEqType = app.m_Options.OpenEqType;
    m_nLevelUnits = app.m_Options.OpenLevelUnits;
    m_Images.push_back(&m_Image);
    m_pCurImage = &m_Image;
}

CNOAADoc::~CNOAADoc()
{
    if (g_pProgressTarget == this) g_pProgressTarget = nullptr;
    for (CImageView* view : m_Views) view->SetImage(nullptr, false);
    DeleteContents();
}

CNOAAView* CNOAADoc::GetView() const { return m_Views.empty() ? nullptr : static_cast<CNOAAView*>(m_Views.front()); }

CPeliskStatusBar* CNOAADoc::Bar() const { return m_pHost ? m_pHost->StatusBar() : nullptr; }

void CNOAADoc::ShowStatusText(const std::string& text)
{
    if (m_pHost) m_pHost->PumpOneEvent();
    if (CPeliskStatusBar* bar = Bar()) bar->SetMessageText(text);
}

bool CNOAADoc::OnNewDocument()
{
    EmptyDocument();
    return CImageDoc::OnNewDocument();
}

void CNOAADoc::DeleteContents()
{
    // The overlays first: they hold views of the data file's header.
    delete m_pCoastLine;
    m_pCoastLine = nullptr;
    delete m_pGrid;
    m_pGrid = nullptr;
    delete m_pGeoCoord;
    m_pGeoCoord = nullptr;
    if (m_pDataFile) {
        m_pDataFile->FreeData();
        delete m_pDataFile;
        m_pDataFile = nullptr;
    }
    ReleaseWindSpeedFile(m_pWindSpeedFile);
    ReleaseCompanion(m_pCloudAlbedoFile);
    m_strWindSpeedFile.clear();
    m_strCloudAlbedoFile.clear();
    std::vector<std::uint8_t>().swap(m_IndexRaster);
    std::vector<std::uint8_t>().swap(m_Lut);
    m_pLutCentre = nullptr;
    m_Image.FreeImageData();
    if (CNOAAView* view = GetView()) view->SetImage(nullptr, false);
    if (m_pHost) m_pHost->SetWindowTitle(AppTitle());
}

void CNOAADoc::EmptyDocument()
{
    DeleteContents();
    if (CPeliskStatusBar* bar = Bar()) bar->ClearPanes();
    UpdateAllViews(nullptr, CImageView::HINT_REDRAW, nullptr);
}

void CNOAADoc::SetPathName(const std::string& path, bool addToRecent)
{
    m_strPathName = path;
    if (addToRecent && m_pHost) m_pHost->AddToRecentFiles(path);
    if (addToRecent && m_fnAddToRecentFiles) m_fnAddToRecentFiles(path);
    if (m_pHost) m_pHost->SetWindowTitle(AppTitle() + " - " + path);
}

bool CNOAADoc::OpenGuarded(const std::string& path)
{
    if (m_bOpening) return false;
    // A copy: the open replaces the neighbour paths a caller may have passed.
    const std::string copy = path;
    m_bOpening = 1;
    const bool ok = OnOpenDocument(copy.c_str());
    m_bOpening = 0;
    if (m_pHost) m_pHost->OnOpenFinished();
    return ok;
}

bool CNOAADoc::OnOpenDocument(const char* pathText)
{
    if (!pathText) return false;
    const std::string path = pathText;
    const COptionsTable& o = m_App.m_Options;

    // The file must open for reading; only a regular file is taken (a FIFO or a device would block or
    // change state). When it does not open, the previous file stays.
    {
        std::uint8_t probe[1];
        std::size_t got = 0;
        if (!ReadRegularFileHeader(path, probe, 0, got)) {
            pelisk::ShowMessage(path + "\n" + pelisk::StringResource(IDS_CANT_OPEN_FILE), pelisk::MessageIcon::Error);
            return false;
        }
    }
    DeleteContents();
    ShowStatusText("");

    // The folder and the neighbours come before the kind is known, so that a file no reader knows can still
    // be stepped past with the navigation commands.
    m_LastScan = ScanDataFolder(path);
    const FOLDER_NEIGHBOURS neighbours = FindNeighbours(m_LastScan.dataFiles, path);
    m_strPrevFile = neighbours.prev;
    m_strNextFile = neighbours.next;
    m_strFirstFile = neighbours.first;
    m_strLastFile = neighbours.last;

    // Kind, reader, values, levels, image and overlays through the road every caller shares; every open
    // starts from the levels of the settings. The hooks keep the interface alive and the status bar
    // current while the file is read.
    PREPARE_DATA_FILE_OPTIONS options;
    options.eqType = o.OpenEqType;
    options.lowLevel = o.OpenLowLevelValue;
    options.highLevel = o.OpenHighLevelValue;
    options.levelUnits = o.OpenLevelUnits;
    options.lowIndex = static_cast<std::uint8_t>(o.LowBound);
    options.highIndex = static_cast<std::uint8_t>(o.HighBound);
    options.palette = &m_App.m_Palette;
    options.coastDatabase = &m_App.m_CoastDatabase;
    // The document's coast line is the one that may borrow the database's big work arrays.
    options.shareCoastArrays = true;
    options.progress = [](const char* text) {
        if (g_pProgressTarget) g_pProgressTarget->ShowStatusText(text ? text : "");
    };
    options.beforeLoad = [this] {
        g_pProgressTarget = this;
        if (CPeliskStatusBar* bar = Bar()) bar->ClearPanes();
    };
    options.afterLoad = [this](int loadResult) {
        if (loadResult == DATA_FILE_NO_SIGNIFICANT_PIXELS)
            pelisk::ShowMessage(pelisk::StringResource(IDS_NO_SIGNIFICANT_PIXELS), pelisk::MessageIcon::Plain);
        ShowStatusText(pelisk::StringResource(IDS_CREATE_IMAGE) + "...");
    };
    PREPARED_DATA_FILE prepared;
    switch (PrepareDataFile(path, options, m_LevelMapping, m_Image, prepared)) {
    case PREPARE_RESULT::Ok: break;
    case PREPARE_RESULT::UnknownKind:
        EmptyDocument();
        pelisk::ShowMessage(pelisk::StringResource(DATA_FILE_UNKNOWN_KIND_STRING_ID), pelisk::MessageIcon::Plain);
        return false;
    case PREPARE_RESULT::NoReader: EmptyDocument(); return false;
    case PREPARE_RESULT::Load: {
        EmptyDocument();
        // A reading result without a message of its own fails silently.
        const int id = DataFileResultStringId(prepared.loadResult);
        if (id != 0)
            pelisk::ShowMessage(pelisk::StringResource(static_cast<std::uint32_t>(id)), pelisk::MessageIcon::Plain);
        return false;
    }
    case PREPARE_RESULT::Image:
        pelisk::ShowMessage(pelisk::StringResource(IMAGE_CREATE_FAILED_STRING_ID), pelisk::MessageIcon::Plain);
        EmptyDocument();
        return false;
    }
    // The document owns what was prepared from here on; DeleteContents releases it.
    m_pDataFile = prepared.file.release();
    m_pGeoCoord = prepared.geoCoord.release();
    m_pCoastLine = prepared.coastLine.release();
    m_pGrid = prepared.grid.release();
    m_nRawLow = prepared.rawLow;
    m_nRawHigh = prepared.rawHigh;

    // The grid is drawn at the step the view's settings choose; other steps are built only for a save.
    if (m_pGrid && GridStepOfIndex(o.ViewShowCoordinateScaleID) > 0)
        m_pGrid->BuildGridLines(GridStepOfIndex(o.ViewShowCoordinateScaleID));

    // Where the new image sits: the fixed view of the previous file, a chosen place at a chosen scale, the
    // whole image, or the view's own default.
    if (CNOAAView* view = GetView()) {
        bool placed = true;
        if (m_bFixView) {
            view->SetImage(&m_Image, false);
            view->SetZoom(m_dFixZoom, m_dFixCenterX, m_dFixCenterY);
        } else if (o.OpenIsApplyScaleLonLat) {
            view->SetImage(&m_Image, false);
            double xy[2] = {0, 0};
            if (m_pGeoCoord && m_pGeoCoord->GeoToPixel(xy, o.OpenLon, o.OpenLat))
                view->SetZoom(o.OpenScale, xy[0], xy[1]);
            else
                view->SetZoomKeepCentre(o.OpenScale);
        } else if (o.FitImageWhenOpenMode) {
            view->SetImage(&m_Image, false);
            view->ZoomToFit();
        } else {
            view->SetImage(&m_Image, false);
            placed = false;
        }
        if (placed && view->m_dZoom == 1.0) UpdateAllViews(nullptr, CImageView::HINT_REDRAW, nullptr);
    }

    // The file's place in its folder and its levels in the status bar.
    CPeliskStatusBar* bar = Bar();
    if (bar && m_LastScan.dataFiles.size() > 1)
        bar->SetFilePositionPane(neighbours.index + 1, static_cast<std::int32_t>(m_LastScan.dataFiles.size()));
    ShowStatusText("");
    if ((bar = Bar())) bar->SetLevelsPane(m_nRawLow, m_nRawHigh);

    // The title, the recent files and the next open dialog's folder follow the opened file.
    SetPathName(path, true);
    std::string folder = FolderOfPath(path);
    if (folder.empty() || folder.back() != '/') folder += '/';
    m_App.m_Options.OpenDataFolder = folder;
    m_bAirsLoaded = 0;
    m_pAirs.reset();
    if (IsWindAnglePath(path)) {
        if (m_pHost)
            m_pHost->OnWindAngleOpen(*this, path);
        else
            LoadCompanions(path);
    }
    return true;
}

bool CNOAADoc::LoadCompanions(const std::string& path)
{
    return LoadWindAngleCompanions(*this, path, m_App.m_Options, ReservedVecColors());
}

void INOAADocHost::OnWindAngleOpen(CNOAADoc& doc, const std::string& path)
{
    if (doc.LoadCompanions(path)) doc.UpdateAllViews(nullptr, CImageView::HINT_REDRAW, nullptr);
}

void CNOAADoc::RemakeImage()
{
    if (!m_pDataFile || m_IndexRaster.empty()) return;
    MapRasterToIndices(m_LevelMapping);
    m_Image.CreateFromPixelBuffer(m_IndexRaster.data(), static_cast<std::uint32_t>(m_pDataFile->m_nWidth),
                                  static_cast<std::uint32_t>(m_pDataFile->m_nHeight), 8,
                                  static_cast<std::uint32_t>(IndexRasterStride(m_pDataFile->m_nWidth)), true);
    m_Image.SetPaletteChannels(PALETTE_SIZE, m_App.m_Palette.red, m_App.m_Palette.green, m_App.m_Palette.blue);
    UpdateAllViews(nullptr, CImageView::HINT_REDRAW, nullptr);
}

void CNOAADoc::SetLevels(double low, double high)
{
    if (!m_pDataFile) return;
    m_dLowLevel = low;
    m_dHighLevel = high;
    m_Lut.clear();
    BuildLevelLut(m_LevelMapping, -1, -1);
    RemakeImage();
    LevelsToRaw(m_pDataFile, m_dLowLevel, m_dHighLevel, m_nLevelUnits, m_nRawLow, m_nRawHigh);
    if (CPeliskStatusBar* bar = Bar()) bar->SetLevelsPane(m_nRawLow, m_nRawHigh);
}

void CNOAADoc::SetRawLevels(std::int16_t rawLow, std::int16_t rawHigh)
{
    if (!m_pDataFile) return;
    m_nRawLow = rawLow;
    m_nRawHigh = rawHigh;
    m_Lut.clear();
    BuildLevelLut(m_LevelMapping, rawHigh, rawLow);
    RemakeImage();
    if (CPeliskStatusBar* bar = Bar()) bar->SetLevelsPane(m_nRawLow, m_nRawHigh);
}

void CNOAADoc::RebuildCoastLine()
{
    if (!IsImageValid() || !m_pDataFile || !m_pGeoCoord) return;
    // The old overlay goes first: it would leak, and it holds the database's shared arrays the new one takes.
    delete m_pCoastLine;
    m_pCoastLine = nullptr;
    if (auto* swath = dynamic_cast<COneChannelGeoCoord*>(m_pGeoCoord))
        m_pCoastLine = new COneChannelCoastLine(m_App.m_CoastDatabase, swath, true);
    else if (auto* proj = dynamic_cast<CProjGeoCoord*>(m_pGeoCoord))
        m_pCoastLine = new CProjCoastLine(m_App.m_CoastDatabase, proj, true);
    else if (auto* old = dynamic_cast<COldProjGeoCoord*>(m_pGeoCoord))
        m_pCoastLine = new COldProjCoastLine(m_App.m_CoastDatabase, old, true);
}

void CNOAADoc::OnFileClose()
{
    if (m_bOpening) return;
    EmptyDocument();
}

bool CNOAADoc::OpenNeighbour(int which)
{
    if (m_bOpening) return false;
    const std::string* paths[4] = {&m_strFirstFile, &m_strPrevFile, &m_strNextFile, &m_strLastFile};
    if (which < 0 || which > 3 || paths[which]->empty()) return false;
    return OpenGuarded(*paths[which]);
}

void CNOAADoc::OnFixView()
{
    m_bFixView = !m_bFixView;
    CNOAAView* view = GetView();
    if (m_bFixView && view) {
        const C2DPoint centre = view->DisplayToImagePos(view->GetViewCentre());
        m_dFixCenterX = centre.x;
        m_dFixCenterY = centre.y;
        m_dFixZoom = view->m_dZoom;
    }
}
