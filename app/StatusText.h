#pragma once
// The status bar's model: a message pane and six panes for the zoom, the levels, the value under the
// cursor, its position, its image position and the file's place in its folder. Each setter stores its value
// and formats it into the pane; the stored values let a language switch format the panes again. The window
// that shows the panes receives the texts through IStatusPaneSink.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

constexpr int ID_INDICATOR_MESSAGE = 0;
constexpr int ID_INDICATOR_ZOOM = 32805;
constexpr int ID_INDICATOR_LEVELS = 32806;
constexpr int ID_INDICATOR_VALUE = 32807;
constexpr int ID_INDICATOR_GEOCOORD = 32808;
constexpr int ID_INDICATOR_RASTERCOORD = 32809;
constexpr int ID_INDICATOR_FILEPOS = 32810;

constexpr int IDS_CREATE_IMAGE = 153;
constexpr int IDS_STATUS_FILE = 155;
constexpr int IDS_STATUS_LEVELS = 156;

// The panes in their order on the bar.
inline constexpr int kStatusPaneIds[7] = {ID_INDICATOR_MESSAGE, ID_INDICATOR_ZOOM,     ID_INDICATOR_LEVELS,
                                          ID_INDICATOR_VALUE,   ID_INDICATOR_GEOCOORD, ID_INDICATOR_RASTERCOORD,
                                          ID_INDICATOR_FILEPOS};

// "%li%%" of the zoom in percent, rounded half away from zero (0.125 shows 13%).
std::string FormatZoomPane(double zoom);
// "Levels: low, high" with the word in the current language.
std::string FormatLevelsPane(std::int16_t low, std::int16_t high);
// "x: 12 y:34" (no blank after "y:"); empty when y is negative.
std::string FormatRasterCoordPane(std::int32_t x, std::int32_t y);
// "File 3/12" with the word in the current language.
std::string FormatFilePositionPane(std::int32_t index, std::int32_t count);

class IStatusPaneSink {
public:
    virtual ~IStatusPaneSink() = default;
    // The pane of an indicator id gets the text (UTF-8); ids the bar does not have are ignored.
    virtual void SetPaneText(int id, const std::string& text) = 0;
};

class CPeliskStatusBar {
public:
    explicit CPeliskStatusBar(IStatusPaneSink* sink = nullptr) : m_pSink(sink) {}
    void SetSink(IStatusPaneSink* sink) { m_pSink = sink; }

    void SetZoomPane(double zoom);
    void SetLevelsPane(std::int16_t low, std::int16_t high);
    void SetValuePane(const std::string& text);
    void SetGeoCoordPane(const std::string& text);
    void SetRasterCoordPane(std::int32_t x, std::int32_t y);
    void SetFilePositionPane(std::int32_t index, std::int32_t count);
    void SetMessageText(const std::string& text);
    // The three texts and every pane emptied; the stored numbers stay.
    void ClearPanes();
    // After a language switch: every pane that shows something is formatted again.
    void RefreshPanes();

    // What a pane shows now (empty for an unknown id).
    std::string GetPaneText(int id) const;

    double m_dZoom = 0.0;
    std::int16_t m_nLowLevel = 0;
    std::int16_t m_nHighLevel = 0;
    std::string m_strValue;
    std::string m_strGeoCoord;
    std::string m_strMessage;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
    std::int32_t m_nFileIndex = 0;
    std::int32_t m_nFileCount = 0;

private:
    void SetPaneText(int id, const std::string& text);

    IStatusPaneSink* m_pSink;
    std::map<int, std::string> m_PaneTexts;
};

// The program-wide status text during long work on the interface thread: the main frame handles at most
// one waiting event, then shows the text in the message pane. Without a main frame (console, tests) it
// does nothing. The main frame installs the handler; callers guard against re-entry themselves.
void ShowStatusText(const std::string& text);
void SetStatusTextHandler(std::function<void(const std::string&)> handler);
