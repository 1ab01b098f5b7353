#pragma once
// CNOAAView: the data document's view. Over the image view it draws the geographic overlays (grid, coast
// lines, cities, external vector sets, wind arrows), makes the texts of the value and of the position
// under the cursor, runs the context menu's zoom commands, the level keys and zooming to the selection by
// double click. Texts it returns are UTF-8.
#include <cstdint>
#include <functional>
#include <string>

#include "imageview/ImageView.h"
#include "satdata/Coast.h"
#include "satdata/Grid.h"

class COptionsTable;
class CNOAADoc;

// Decimal degrees to whole degrees, minutes and seconds, rounded to the second; the sign is dropped.
void DegreesToDms(double degrees, int* deg, int* min, int* sec);

// The keys that move the levels.
enum LEVEL_KEY {
    LEVEL_KEY_PAGE_UP,
    LEVEL_KEY_PAGE_DOWN,
    LEVEL_KEY_HOME,
    LEVEL_KEY_END,
    LEVEL_KEY_INSERT,
    LEVEL_KEY_DELETE
};
// The new raw levels after a level key: steps of 10, of 1 with Ctrl; kept within 0..maxRaw, above 0 on a
// logarithmic scale, low never above high; the two keys that move both keep the span.
void ApplyLevelKey(LEVEL_KEY key, bool control, std::int16_t rawLow, std::int16_t rawHigh, std::int16_t maxRaw,
                   std::int32_t eqType, std::int16_t& newLow, std::int16_t& newHigh);

class CNOAAView : public CImageView {
public:
    explicit CNOAAView(COptionsTable& options);

    CNOAADoc* GetNOAADoc() const;

    void DrawOverlay(void* drawContext, CImageView* pView, RECT rcVisible, double zoom) override;
    void GetPixelValueText(const int pixel[2], std::string& text);
    void GetGeoCoordText(const double pos[2], std::string& text);

    // The context menu was opened at a client point: remembers the image position under it.
    void OnContextMenuAt(POINT client);
    // The view's zoom commands (Zoom In, Zoom Out, Actual Size, Fit Image, Zoom To steps, Fit To Window).
    void OnZoomCommand(int id);
    bool IsContextPosInImage() const;
    // A level key; false when the view has no data file to move the levels of.
    bool OnLevelKey(LEVEL_KEY key, bool control);
    void OnLButtonDblClk(POINT client) override;
    // The Ctrl+click functions, before the click goes on to the view's tools: the vector object under the
    // click is recoloured, described in a box and copied to the clipboard, as the settings ask.
    void OnCtrlClick(POINT client);

    // Moves the mouse pointer onto a client point (the window shell sets it).
    std::function<void(POINT)> m_fnMoveCursor;
    // Puts a text on the clipboard (the window shell sets it).
    std::function<void(const std::string&)> m_fnCopyToClipboard;

    C2DPoint m_ptContextPos{-1.0, -1.0};

private:
    // A. Ctrl+click near a wind arrow: the CH4 points at its place with the three wind values.
    void WindPick(POINT client);
    // B. Ctrl+click on an external vector object.
    void VectorObjectPick(POINT client);
    void MoveCursorToImagePos(const C2DPoint& pos);
    COptionsTable& m_Options;
    // The document's coast line and grid at this view's zoom: the view draws its own copies, so the shared
    // overlays stay read-only while a save or a batch job draws them too.
    ZOOMED_COAST_LINES m_ZoomedCoast;
    std::uint64_t m_nZoomedCoastVersion = 0;
    ZOOMED_GRID_LINES m_ZoomedGrid;
    std::uint64_t m_nZoomedGridVersion = 0;
};
