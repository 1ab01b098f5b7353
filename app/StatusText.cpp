/*
 * A status bar model in which each CPeliskStatusBar setter stores its arguments in the public
 * fields, formats them, and passes the text to the private SetPaneText. SetPaneText records the
 * text in a map by pane id and forwards it to the sink when one is set. GetPaneText reads that
 * map, so RefreshPanes can re-run only the setters of panes that show text now, formatting them
 * from the stored fields with the current resource strings. ClearPanes empties the map through the
 * same path. Separately, a function-local static handler carries program-wide status texts to
 * whoever installed it.
 */
#include "app/StatusText.h"

#include <cmath>
#include <utility>

#include "platform/Resources.h"

std::string FormatZoomPane(double zoom)
{
    const double percent = std::round(zoom * 100.0);  // std::round goes half away from zero
    // The 9e18 bound keeps the cast to long long within its range (about 9.22e18), and NaN or
    // infinity shows "?%"; zoom 0.125 gives 12.5, rounded to 13, shown as "13%".
    if (!std::isfinite(percent) || std::fabs(percent) > 9.0e18) return "?%";
    return std::to_string(static_cast<long long>(percent)) + "%";
}

std::string FormatLevelsPane(std::int16_t low, std::int16_t high)
{
    return pelisk::StringResource(IDS_STATUS_LEVELS) + ": " + std::to_string(low) + ", " + std::to_string(high);
}

std::string FormatRasterCoordPane(std::int32_t x, std::int32_t y)
{
    // An empty text leaves the pane blank, so RefreshPanes also skips it later.
    if (y < 0) return {};
    return "x: " + std::to_string(x) + " y:" + std::to_string(y);
}

std::string FormatFilePositionPane(std::int32_t index, std::int32_t count)
{
    return pelisk::StringResource(IDS_STATUS_FILE) + " " + std::to_string(index) + "/" + std::to_string(count);
}

void CPeliskStatusBar::SetPaneText(int id, const std::string& text)
{
    // The text is kept even without a sink, so GetPaneText and RefreshPanes work before a window
    // is attached.
    m_PaneTexts[id] = text;
    if (m_pSink) m_pSink->SetPaneText(id, text);
}

std::string CPeliskStatusBar::GetPaneText(int id) const
{
    const auto it = m_PaneTexts.find(id);
    return it == m_PaneTexts.end() ? std::string() : it->second;
}

void CPeliskStatusBar::SetZoomPane(double zoom)
{
    m_dZoom = zoom;
    SetPaneText(ID_INDICATOR_ZOOM, FormatZoomPane(zoom));
}

void CPeliskStatusBar::SetLevelsPane(std::int16_t low, std::int16_t high)
{
    m_nLowLevel = low;
    m_nHighLevel = high;
    SetPaneText(ID_INDICATOR_LEVELS, FormatLevelsPane(low, high));
}

void CPeliskStatusBar::SetValuePane(const std::string& text)
{
    m_strValue = text;
    SetPaneText(ID_INDICATOR_VALUE, text);
}

void CPeliskStatusBar::SetGeoCoordPane(const std::string& text)
{
    m_strGeoCoord = text;
    SetPaneText(ID_INDICATOR_GEOCOORD, text);
}

void CPeliskStatusBar::SetRasterCoordPane(std::int32_t x, std::int32_t y)
{
    m_nX = x;
    m_nY = y;
    SetPaneText(ID_INDICATOR_RASTERCOORD, FormatRasterCoordPane(x, y));
}

void CPeliskStatusBar::SetFilePositionPane(std::int32_t index, std::int32_t count)
{
    m_nFileIndex = index;
    m_nFileCount = count;
    SetPaneText(ID_INDICATOR_FILEPOS, FormatFilePositionPane(index, count));
}

void CPeliskStatusBar::SetMessageText(const std::string& text)
{
    m_strMessage = text;
    SetPaneText(ID_INDICATOR_MESSAGE, text);
}

void CPeliskStatusBar::ClearPanes()
{
    m_strValue.clear();
    m_strGeoCoord.clear();
    m_strMessage.clear();
    // Every pane text goes empty, so a RefreshPanes after this formats nothing again.
    for (int id : {ID_INDICATOR_MESSAGE, ID_INDICATOR_ZOOM, ID_INDICATOR_LEVELS, ID_INDICATOR_VALUE,
                   ID_INDICATOR_RASTERCOORD, ID_INDICATOR_GEOCOORD, ID_INDICATOR_FILEPOS})
        SetPaneText(id, std::string());
}

void CPeliskStatusBar::RefreshPanes()
{
    // The test uses the text a pane shows now, not the stored fields, so a cleared pane stays
    // blank after a refresh.
    auto shown = [this](int id) { return !GetPaneText(id).empty(); };
    if (shown(ID_INDICATOR_MESSAGE)) SetMessageText(m_strMessage);
    if (shown(ID_INDICATOR_ZOOM)) SetZoomPane(m_dZoom);
    if (shown(ID_INDICATOR_LEVELS)) SetLevelsPane(m_nLowLevel, m_nHighLevel);
    // The value and geographic texts are sent again only when their stored text is also non-empty.
    if (shown(ID_INDICATOR_VALUE) && !m_strValue.empty()) SetValuePane(m_strValue);
    if (shown(ID_INDICATOR_GEOCOORD) && !m_strGeoCoord.empty()) SetGeoCoordPane(m_strGeoCoord);
    if (shown(ID_INDICATOR_RASTERCOORD)) SetRasterCoordPane(m_nX, m_nY);
    if (shown(ID_INDICATOR_FILEPOS)) SetFilePositionPane(m_nFileIndex, m_nFileCount);
}

namespace {
std::function<void(const std::string&)>& StatusTextHandler()
{
    // A function-local static exists on first use whatever the order of static initialisation;
    // while it holds no target, ShowStatusText does nothing.
    static std::function<void(const std::string&)> handler;
    return handler;
}
}  // namespace

void ShowStatusText(const std::string& text)
{
    if (StatusTextHandler()) StatusTextHandler()(text);
}

// Passing an empty function uninstalls the handler.
void SetStatusTextHandler(std::function<void(const std::string&)> handler) { StatusTextHandler() = std::move(handler); }
