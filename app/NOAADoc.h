#pragma once
// CNOAADoc: the one data document. It holds the open data file, the level mapping that turns its raw values
// into palette indexes, the index raster and the image the view shows, the geo converter, coast lines and
// grid of the file's kind, the neighbouring data files of its folder and the Fix View state. Everything
// that needs the main window (status panes, its title, pumping waiting events during a long open, the
// recent-file list) goes through INOAADocHost.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AirsGranule.h"
#include "imageview/ImageDoc.h"
#include "raster/Raster.h"
#include "render/LevelMapping.h"

class CNOAAApp;
class CNOAADoc;
class CNOAADataFile;
class CBaseCoastLine;
class CBaseGrid;
class CBaseGeoCoord;
class CNOAAView;
class CPeliskStatusBar;

class INOAADocHost {
public:
    virtual ~INOAADocHost() = default;
    // The main frame's status bar; null while there is none.
    virtual CPeliskStatusBar* StatusBar() = 0;
    // Handles at most one waiting window event (the open road lets the interface breathe between steps).
    virtual void PumpOneEvent() = 0;
    virtual void SetWindowTitle(const std::string& title) = 0;
    virtual void AddToRecentFiles(const std::string& path) = 0;
    // A guarded open has ended (a close asked for meanwhile can happen now).
    virtual void OnOpenFinished() {}
    // The open road has shown a file whose path holds "windangle": its companions are loaded here (the
    // document's own loading unless a host does more around it).
    virtual void OnWindAngleOpen(CNOAADoc& doc, const std::string& path);
};

// The data files of a folder and the files the wind-angle products take their companions from.
struct FOLDER_SCAN {
    std::vector<std::string> dataFiles;  // sorted with CompareFileNamesNoCase
    std::vector<std::string> vecFiles;   // in the order the folder lists them
    std::vector<std::string> binFiles;
};

// True when a sorts before b by character (UTF-8 names), Latin and Cyrillic letter case ignored.
bool CompareFileNamesNoCase(const std::string& a, const std::string& b);
// The folder of a path ("." for a bare name).
std::string FolderOfPath(const std::string& path);
// Lists the folder of the opened file: only regular files are looked at (a FIFO or a device is never
// opened, so the scan cannot block), each data file recognised by its first 512 bytes; no limit on the
// number of files.
FOLDER_SCAN ScanDataFolder(const std::string& openedPath);

struct FOLDER_NEIGHBOURS {
    int index = -1;  // of the opened file in the list, -1 when not found
    std::string prev, next, first, last;
};
// The opened file's place among the folder's data files: the last entry whose file name equals the opened
// file's name exactly (letter case counts); previous and next around it; first only when there is a previous,
// last only when there is a next.
FOLDER_NEIGHBOURS FindNeighbours(const std::vector<std::string>& sortedDataFiles, const std::string& openedPath);

class CNOAADoc : public CImageDoc {
public:
    CNOAADoc(CNOAAApp& app, INOAADocHost* host);
    ~CNOAADoc() override;

    bool OnNewDocument() override;
    // Opens and shows a data file; the steps of the open road. Callers that start an open from a command
    // use OpenGuarded.
    bool OnOpenDocument(const char* path) override;
    // Every open from the interface (dialog, recent files, command line, navigation): refused while another
    // open runs; the opening guard is held for the whole open. False when refused or failed.
    bool OpenGuarded(const std::string& path);
    void DeleteContents();
    void SetPathName(const std::string& path, bool addToRecent);
    void SetLevels(double low, double high);
    void SetRawLevels(std::int16_t rawLow, std::int16_t rawHigh);
    void RebuildCoastLine();

    // Commands of the document.
    void OnFileClose();
    // 0 first, 1 previous, 2 next, 3 last.
    bool OpenNeighbour(int which);
    void OnFixView();
    // The wind-angle companions of the open file at the path, as the settings ask; true when the view is to
    // be repainted.
    bool LoadCompanions(const std::string& path);

    bool IsImageValid() const { return m_Image.IsValid(); }
    bool IsOpening() const { return m_bOpening != 0; }
    CNOAAView* GetView() const;
    void SetHost(INOAADocHost* host) { m_pHost = host; }

    CRaster m_Image;
    CNOAADataFile* m_pWindSpeedFile = nullptr;
    std::string m_strWindSpeedFile;
    CNOAADataFile* m_pCloudAlbedoFile = nullptr;
    std::string m_strCloudAlbedoFile;
    std::int32_t m_bAirsLoaded = 0;
    // The AIRS granule of a wind-angle product, allocated only while one is loaded (about 110 MB).
    std::unique_ptr<AIRS_GRANULE> m_pAirs;
    CNOAADataFile* m_pDataFile = nullptr;
    std::vector<std::uint8_t> m_IndexRaster;
    std::uint8_t* m_pLutCentre = nullptr;
    std::vector<std::uint8_t> m_Lut;
    std::int32_t m_nEqType = 0;
    double m_dLowLevel = 0.0;
    double m_dHighLevel = 0.0;
    std::uint8_t m_nLowIndex = 0;
    std::uint8_t m_nHighIndex = 0;
    CBaseCoastLine* m_pCoastLine = nullptr;
    CBaseGrid* m_pGrid = nullptr;
    CBaseGeoCoord* m_pGeoCoord = nullptr;
    std::int32_t m_nRegionMode = 1;
    std::int32_t m_nLevelUnits = 0;
    std::int32_t m_bOpening = 0;
    std::int16_t m_nRawLow = 0;
    std::int16_t m_nRawHigh = 0;
    LEVEL_MAPPING m_LevelMapping;
    std::string m_strPrevFile, m_strNextFile, m_strFirstFile, m_strLastFile;
    std::int32_t m_bFixView = 0;
    double m_dFixCenterX = -1.0;
    double m_dFixCenterY = -1.0;
    double m_dFixZoom = 1.0;
    // The folder's data files of the last scan and the ".vec" and ".bin" files (for the wind-angle products).
    FOLDER_SCAN m_LastScan;

private:
    void EmptyDocument();
    void ShowStatusText(const std::string& text);
    void RemakeImage();
    CPeliskStatusBar* Bar() const;

    CNOAAApp& m_App;
    INOAADocHost* m_pHost;
};
