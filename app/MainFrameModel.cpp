#include "app/MainFrameModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/TextFormat.h"
#include "satdata/Geometry.h"

namespace {

MENU_ITEM Cmd(int id, const char* text, const char* key = "") { return MENU_ITEM{MENU_COMMAND, id, text, key, {}}; }
MENU_ITEM Check(int id, const char* text, const char* key = "") { return MENU_ITEM{MENU_CHECK, id, text, key, {}}; }
MENU_ITEM Sep() { return MENU_ITEM{MENU_SEPARATOR, 0, "", "", {}}; }
MENU_ITEM Popup(const char* text, std::vector<MENU_ITEM> items) { return MENU_ITEM{MENU_POPUP, 0, text, "", std::move(items)}; }

// The texts of one language; the key texts are shared.
struct MENU_TEXTS {
    const char* file; const char* open; const char* selectVector; const char* saveImage; const char* saveAsc;
    const char* close; const char* first; const char* prev; const char* next; const char* last; const char* info;
    const char* statistics; const char* batch; const char* recent; const char* exit;
    const char* view; const char* show; const char* statusBar; const char* scrollBars; const char* toolbars;
    const char* mainToolbar; const char* language; const char* english; const char* russian; const char* zoomIn;
    const char* zoomOut; const char* actualSize; const char* fitImage; const char* fixView; const char* options;
    const char* palette; const char* levels;
    const char* region; const char* rectMode; const char* polygonMode; const char* regionHistogram;
    const char* regionStatistics; const char* fitToWindow; const char* regionSaveImage; const char* regionSaveAsc;
    const char* tools; const char* measure; const char* help; const char* helpItem; const char* about;
    const char* edit; const char* zoomTo; const char* histogram; const char* statisticsShort; const char* saveImageShort;
    const char* saveAscShort;
};

const MENU_TEXTS kEnglish = {
    "&File", "&Open Satellite Data File...", "Select External Vector...", "&Save As Image...", "&Save As ASC...",
    "Close Satellite Data File", "First", "Previous", "Next", "Last", "Info...", "Statistics...",
    "Batch processing...", "Recent File", "E&xit",
    "&View", "Show", "&Status Bar", "Scroll Bars ", "Toolbars and Docking Windows", "Main Toolbar",
    "Interface Language", "English", "Russian", "Zoom In", "Zoom Out", "Actual Size", "Fit Image", "Fix View",
    "Options...", "Palette...", "Levels...",
    "&Region", "Select Rectangle Mode", "Select Polygon Mode", "Region Histogram...", "Region Statistics...",
    "Fit To Window", "Save As Image...", "Save As ASC...",
    "&Tools", "Measure Tool", "&Help", "&Help", "&About Pelisk...",
    "Edit", "Zoom To", "Histogram...", "Statistics...", "Save As Image...", "Save As ASC...",
};

const MENU_TEXTS kRussian = {
    "&Файл", "&Открыть файл спутниковых данных...", "Выбрать внешние векторы...", "&Сохранить как изображение...",
    "&Сохранить в формате ASC...", "Закрыть файл спутниковых данных", "Первый", "Предыдущий", "Следующий",
    "Последний", "Информация...", "Статистика...", "Пакетная обработка...", "Последние файлы", "В&ыход",
    "&Вид", "Показать", "&Строка состояния", "Полосы прокрутки ", "Панели инструментов и окна",
    "Главная панель инструментов", "Язык интерфейса", "English", "Русский", "Увеличить", "Уменьшить",
    "Исходный размер", "Вписать изображение", "Зафиксировать вид", "Настройки...", "Палитра...", "Уровни...",
    "&Область", "Режим выделения прямоугольника", "Режим выделения многоугольника", "Гистограмма области...",
    "Статистика области...", "Вписать в окно", "Сохранить как изображение...", "Сохранить в формате ASC...",
    "&Инструменты", "Измерение расстояния", "&Справка", "&Справка", "&О программе Pelisk...",
    "Правка", "Масштаб", "Гистограмма...", "Статистика...", "Сохранить как изображение...",
    "Сохранить в формате ASC...",
};

const char* const kZoomToTexts[] = {"5%", "10%", "25%", "50%", "100%", "200%", "400%",
                                    "600%", "800%", "1000%", "1500%", "2000%", "2500%"};
const double kZoomToFactors[] = {0.05, 0.1, 0.25, 0.5, 1, 2, 4, 6, 8, 10, 15, 20, 25};

const MENU_TEXTS& TextsOf(int codePage) { return codePage == 1251 ? kRussian : kEnglish; }

}  // namespace

double ZoomToFactor(int id)
{
    if (id < ID_ZOOM_TO_FIRST || id > ID_ZOOM_TO_LAST) return 1.0;
    return kZoomToFactors[id - ID_ZOOM_TO_FIRST];
}

std::vector<MENU_ITEM> BuildMainMenu(int codePage)
{
    const MENU_TEXTS& t = TextsOf(codePage);
    std::vector<MENU_ITEM> bar;
    bar.push_back(Popup(t.file, {
        Cmd(ID_FILE_OPEN, t.open, "Ctrl+O"), Cmd(ID_FILE_SELECT_EXTERNAL_VECTOR, t.selectVector, "Ctrl+V"), Sep(),
        Cmd(ID_FILE_SAVE_AS_IMAGE, t.saveImage, "Ctrl+S"), Cmd(ID_FILE_SAVE_AS_ASC, t.saveAsc, "Shift+S"), Sep(),
        Cmd(ID_FILE_CLOSE, t.close, "Ctrl+Q"), Sep(),
        Cmd(ID_FILE_FIRST, t.first, "Shift+<"), Cmd(ID_FILE_PREV, t.prev, "<"), Cmd(ID_FILE_NEXT, t.next, ">"),
        Cmd(ID_FILE_LAST, t.last, "Shift+>"), Sep(),
        Cmd(ID_FILE_INFO, t.info, "Ctrl+I"), Cmd(ID_FILE_STATISTICS, t.statistics), Sep(),
        Cmd(ID_FILE_BATCH, t.batch, "Ctrl+B"), Sep(),
        MENU_ITEM{MENU_RECENT_FILES, ID_FILE_MRU_FIRST, t.recent, "", {}}, Sep(),
        Cmd(ID_APP_EXIT, t.exit)}));
    bar.push_back(Popup(t.view, {
        Popup(t.show, {Check(ID_VIEW_STATUS_BAR, t.statusBar), Cmd(ID_VIEW_SCROLL_BARS, t.scrollBars, "Alt+S")}),
        Popup(t.toolbars, {Check(ID_VIEW_TOOLBAR, t.mainToolbar)}),
        Popup(t.language, {Check(ID_LANGUAGE_ENGLISH, t.english), Check(ID_LANGUAGE_RUSSIAN, t.russian)}), Sep(),
        Cmd(ID_VIEW_ZOOM_IN, t.zoomIn, "NumPad +"), Cmd(ID_VIEW_ZOOM_OUT, t.zoomOut, "NumPad -"),
        Cmd(ID_VIEW_ACTUAL_SIZE, t.actualSize, "NumPad /"), Cmd(ID_VIEW_FIT_IMAGE, t.fitImage, "NumPad *"), Sep(),
        Check(ID_VIEW_FIX_VIEW, t.fixView), Sep(),
        Cmd(ID_VIEW_OPTIONS, t.options, "F4"), Cmd(ID_VIEW_PALETTE, t.palette, "Alt+P"),
        Cmd(ID_VIEW_LEVELS, t.levels, "Ctrl+L")}));
    bar.push_back(Popup(t.region, {
        Check(ID_REGION_RECT_MODE, t.rectMode), Check(ID_REGION_POLYGON_MODE, t.polygonMode), Sep(),
        Cmd(ID_REGION_HISTOGRAM, t.regionHistogram), Cmd(ID_REGION_STATISTICS, t.regionStatistics), Sep(),
        Cmd(ID_REGION_FIT_TO_WINDOW, t.fitToWindow), Sep(),
        Cmd(ID_REGION_SAVE_AS_IMAGE, t.regionSaveImage), Cmd(ID_REGION_SAVE_AS_ASC, t.regionSaveAsc)}));
    bar.push_back(Popup(t.tools, {Check(ID_TOOLS_MEASURE, t.measure)}));
    bar.push_back(Popup(t.help, {Cmd(ID_HELP_FINDER, t.helpItem, "F1"), Cmd(ID_APP_ABOUT, t.about)}));
    return bar;
}

MENU_ITEM BuildContextMenu(int codePage)
{
    const MENU_TEXTS& t = TextsOf(codePage);
    std::vector<MENU_ITEM> zoomTo;
    for (int i = 0; i < 13; ++i) {
        zoomTo.push_back(Cmd(ID_ZOOM_TO_FIRST + i, kZoomToTexts[i]));
        if (i == 3 || i == 4) zoomTo.push_back(Sep());
    }
    return Popup(t.edit, {
        Cmd(ID_VIEW_ZOOM_IN, t.zoomIn, "NumPad +"), Cmd(ID_VIEW_ZOOM_OUT, t.zoomOut, "NumPad -"),
        Cmd(ID_VIEW_ACTUAL_SIZE, t.actualSize, "NumPad /"), Cmd(ID_VIEW_FIT_IMAGE, t.fitImage, "NumPad *"), Sep(),
        Check(ID_VIEW_FIX_VIEW, t.fixView), Sep(), Popup(t.zoomTo, std::move(zoomTo)),
        Popup(t.region, {Cmd(ID_REGION_HISTOGRAM, t.histogram), Cmd(ID_REGION_STATISTICS, t.statisticsShort), Sep(),
                         Cmd(ID_REGION_FIT_TO_WINDOW, t.fitToWindow), Sep(),
                         Cmd(ID_REGION_SAVE_AS_IMAGE, t.saveImageShort),
                         Cmd(ID_REGION_SAVE_AS_ASC, t.saveAscShort)})});
}

std::string MenuLabelWithKey(const MENU_ITEM& item)
{
    if (item.keyText.empty()) return item.text;
    return item.text + "    " + item.keyText;
}

const std::vector<ACCEL_ENTRY>& MainAccelerators()
{
    static const std::vector<ACCEL_ENTRY> table = {
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'O', ID_FILE_OPEN},
        {ACCEL_VIRTKEY | ACCEL_ALT, 'O', ID_FILE_SELECT_EXTERNAL_VECTOR},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'S', ID_FILE_SAVE_AS_IMAGE},
        {ACCEL_VIRTKEY | ACCEL_SHIFT, 'S', ID_FILE_SAVE_AS_ASC},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'Q', ID_FILE_CLOSE},
        {ACCEL_CHAR, '<', ID_FILE_FIRST},
        {ACCEL_CHAR, ',', ID_FILE_PREV},
        {ACCEL_CHAR, '.', ID_FILE_NEXT},
        {ACCEL_CHAR, '>', ID_FILE_LAST},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'I', ID_FILE_INFO},
        {ACCEL_VIRTKEY, 'S', ID_FILE_STATISTICS},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'B', ID_FILE_BATCH},
        {ACCEL_VIRTKEY, AKEY_NUMPAD_DIVIDE, ID_VIEW_ACTUAL_SIZE},
        {ACCEL_VIRTKEY, AKEY_NUMPAD_MULTIPLY, ID_VIEW_FIT_IMAGE},
        {ACCEL_VIRTKEY, AKEY_F4, ID_VIEW_OPTIONS},
        {ACCEL_VIRTKEY | ACCEL_ALT, 'P', ID_VIEW_PALETTE},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'L', ID_VIEW_LEVELS},
        {ACCEL_VIRTKEY, AKEY_F1, ID_HELP_FINDER},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, AKEY_INSERT, ID_EDIT_COPY},
        {ACCEL_VIRTKEY | ACCEL_SHIFT, AKEY_DELETE, ID_EDIT_CUT},
        {ACCEL_VIRTKEY | ACCEL_SHIFT, AKEY_INSERT, ID_EDIT_PASTE},
        {ACCEL_VIRTKEY | ACCEL_ALT, AKEY_BACK, ID_EDIT_UNDO},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'Z', ID_EDIT_UNDO},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'N', ID_FILE_NEW},
        {ACCEL_VIRTKEY, AKEY_F6, ID_NEXT_PANE},
        {ACCEL_VIRTKEY | ACCEL_SHIFT, AKEY_F6, ID_PREV_PANE},
        {ACCEL_VIRTKEY | ACCEL_ALT, 'A', ID_HAND_TOOL},
        {ACCEL_VIRTKEY | ACCEL_CONTROL, 'H', ID_HIDDEN_FUNCTIONS},
        {ACCEL_VIRTKEY | ACCEL_CONTROL | ACCEL_ALT, 'O', ID_CTRL_ALT_O},
    };
    return table;
}

int CommandOfTypedCharacter(int character)
{
    for (const ACCEL_ENTRY& e : MainAccelerators())
        if (e.flags == ACCEL_CHAR && e.key == character) return e.command;
    return 0;
}

const std::vector<int>& MainToolbarButtons()
{
    static const std::vector<int> buttons = {
        ID_FILE_OPEN, ID_FILE_SELECT_EXTERNAL_VECTOR, ID_FILE_SAVE_AS_IMAGE, ID_FILE_INFO, ID_FILE_STATISTICS, 0,
        ID_FILE_FIRST, ID_FILE_PREV, ID_FILE_NEXT, ID_FILE_LAST, 0,
        ID_VIEW_FIX_VIEW, ID_HAND_TOOL, ID_REGION_RECT_MODE, ID_REGION_POLYGON_MODE, ID_TOOLS_MEASURE, 0,
        ID_VIEW_OPTIONS, ID_VIEW_PALETTE, ID_VIEW_LEVELS, 0,
        ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_FIT_IMAGE, ID_VIEW_ACTUAL_SIZE};
    return buttons;
}

const std::vector<int>& PendingCommands()
{
    static const std::vector<int> ids = {
        ID_FILE_SELECT_EXTERNAL_VECTOR, ID_FILE_SAVE_AS_IMAGE, ID_FILE_SAVE_AS_ASC, ID_FILE_INFO,
        ID_FILE_STATISTICS, ID_FILE_BATCH, ID_HAND_TOOL, ID_VIEW_OPTIONS, ID_VIEW_PALETTE, ID_VIEW_LEVELS,
        ID_REGION_RECT_MODE, ID_REGION_POLYGON_MODE, ID_REGION_HISTOGRAM, ID_REGION_STATISTICS,
        ID_REGION_SAVE_AS_IMAGE, ID_REGION_SAVE_AS_ASC, ID_TOOLS_MEASURE, ID_HIDDEN_FUNCTIONS, ID_CTRL_ALT_O,
        ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE, ID_EDIT_UNDO};
    return ids;
}

bool IsCommandEnabled(int id, const COMMAND_STATE& s)
{
    if (std::find(PendingCommands().begin(), PendingCommands().end(), id) != PendingCommands().end()) return false;
    switch (id) {
    // Nothing that opens, closes or shows a dialog while a file is being opened.
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_APP_ABOUT:
        return !s.opening;
    case ID_FILE_CLOSE:
        return s.imageValid && !s.opening;
    case ID_FILE_FIRST: return s.hasFirst && s.imageValid && !s.opening;
    case ID_FILE_PREV: return s.hasPrev && s.imageValid && !s.opening;
    case ID_FILE_NEXT: return s.hasNext && s.imageValid && !s.opening;
    case ID_FILE_LAST: return s.hasLast && s.imageValid && !s.opening;
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ACTUAL_SIZE:
    case ID_VIEW_FIT_IMAGE:
    case ID_VIEW_FIX_VIEW:
        return s.imageValid;
    case ID_REGION_FIT_TO_WINDOW: return s.imageValid && s.hasRegion;
    case ID_VIEW_SCROLL_BARS: return false;
    case ID_HELP_FINDER: return s.codePage == 1251 && s.helpFileExists;
    default:
        if (id >= ID_ZOOM_TO_FIRST && id <= ID_ZOOM_TO_LAST) return s.imageValid && s.contextPosInImage;
        if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) return !s.opening;
        return true;
    }
}

double MeasureDistanceKm(double lon1, double lat1, double lon2, double lat2)
{
    constexpr double kDegreesPerRadian = 57.29577951308232;
    const C2DPoint a{lat1 / kDegreesPerRadian, lon1 / kDegreesPerRadian};
    const C2DPoint b{lat2 / kDegreesPerRadian, lon2 / kDegreesPerRadian};
    return GreatCircleDistance(a, b) * 6371.0;
}

std::string MeasureBoxText(const MEASURE_RESULT& r)
{
    using pelisk::FormatFixed;
    return "p1 = " + FormatFixed(r.p1y, 4) + ", " + FormatFixed(r.p1x, 4) + "; p2 = " + FormatFixed(r.p2y, 4) + ", " +
           FormatFixed(r.p2x, 4) + "\n" + "geoP1 = " + FormatFixed(r.lat1, 4) + ", " + FormatFixed(r.lon1, 4) +
           "; geoP2 = " + FormatFixed(r.lat2, 4) + ", " + FormatFixed(r.lon2, 4) + "\n" + "distance = " +
           FormatFixed(r.distanceKm, 4) + "km";
}

std::string MeasureClipboardText(const MEASURE_RESULT& r)
{
    using pelisk::FormatFixed;
    std::string text;
    for (double v : {r.p1y, r.p1x, r.p2y, r.p2x}) text += FormatFixed(v, 2) + "\t";
    for (double v : {r.lat1, r.lon1, r.lat2, r.lon2}) text += FormatFixed(v, 4) + "\t";
    text += FormatFixed(r.distanceKm, 4);
    return pelisk::WithDecimalCommas(text);
}

int ParseNextNumber(const std::string& text, int& position, double& number)
{
    const int length = static_cast<int>(text.size());
    if (position < 0) position = 0;
    if (position >= length) return 1;
    int i = position;
    while (i < length && !(text[static_cast<std::size_t>(i)] >= '0' && text[static_cast<std::size_t>(i)] <= '9')) ++i;
    if (i >= length) {
        position = length - 1;
        return 2;
    }
    position = i;
    int end = i;
    bool point = false;
    while (end < length) {
        const char c = text[static_cast<std::size_t>(end)];
        if (c >= '0' && c <= '9') {
            ++end;
        } else if (c == '.') {
            if (point) {
                position = end;
                return 3;
            }
            point = true;
            ++end;
        } else {
            break;
        }
    }
    // "%lf" reads the longest number it can from the digit on: digits, one point and an exponent.
    const char* first = text.data() + position;
    double value = 0.0;
    const auto result = std::from_chars(first, text.data() + length, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument || result.ptr == first) return 4;
    number = result.ec == std::errc::result_out_of_range ? HUGE_VAL : value;
    position = static_cast<int>(result.ptr - text.data()) - 1;
    return 0;
}
