/*
 * Turns one language's texts into the resource table its library exports. The macro is expanded
 * once at namespace scope and builds the two hand cursors' pixels at compile time, the controls of
 * dialog IDD_SELRECTDLG, a single dialog holding them, and the KELVARA_RESOURCES that ties these
 * to the code page; it then defines KelvaraGetResources to return that table's address. All of it
 * sits in an unnamed namespace, so only the exported function is seen, and because that name is
 * fixed a library can expand the macro just once. The counts 1 and 2 are written out and must
 * follow kDialogs and kCursors, while the control count is taken from the array; each spin's last
 * value names the edit listed just before it (3001 names 3000).
 */
#pragma once
// Builds one language library's table from its texts; the layout of dialog 400 and the cursors are the
// same in every language.
#include "imageview/ViewResources.h"
#include "imageview/res/KelvaraCursors.h"

namespace kelvara {

// The words a language gives, passed as TEXTS and read by member name; an initializer fills them
// by position, so a language's list must follow this field order, title first.
struct DialogTexts {
    // Caption of the one dialog in kDialogs.
    const char* title;
    // Label 4000 of the first row; the later labels go on rows whose fifth value rises by 16 (9,
    // 25, 41, ...), each with its edit and spin at 2 less.
    const char* top;
    const char* right;
    const char* bottom;
    const char* left;
    const char* width;
    // Label 4005 of the last row; the four statics 3012 to 3015 below it take no text from here
    // and are empty in every language.
    const char* height;
};

// Dialog units: a label column, an edit with its spin button, and the four corner labels below.
#define KELVARA_DEFINE_TABLE(TEXTS, CODEPAGE)                                                              \
    namespace {                                                                                            \
    constexpr kelvara::CursorPixels kOpen = kelvara::MakeCursorPixels(kelvara::kOpenHandArt);              \
    constexpr kelvara::CursorPixels kGrab = kelvara::MakeCursorPixels(kelvara::kGrabHandArt);              \
    const KELVARA_CONTROL kControls[] = {                                                                  \
        {4000, KELVARA_CONTROL_STATIC, TEXTS.top, 7, 9, 40, 8, 0},                                         \
        {3000, KELVARA_CONTROL_EDIT, "", 50, 7, 50, 12, 0},                                                \
        {3001, KELVARA_CONTROL_SPIN, "", 100, 7, 10, 12, 3000},                                            \
        {4001, KELVARA_CONTROL_STATIC, TEXTS.right, 7, 25, 40, 8, 0},                                      \
        {3002, KELVARA_CONTROL_EDIT, "", 50, 23, 50, 12, 0},                                               \
        {3003, KELVARA_CONTROL_SPIN, "", 100, 23, 10, 12, 3002},                                           \
        {4002, KELVARA_CONTROL_STATIC, TEXTS.bottom, 7, 41, 40, 8, 0},                                     \
        {3004, KELVARA_CONTROL_EDIT, "", 50, 39, 50, 12, 0},                                               \
        {3005, KELVARA_CONTROL_SPIN, "", 100, 39, 10, 12, 3004},                                           \
        {4003, KELVARA_CONTROL_STATIC, TEXTS.left, 7, 57, 40, 8, 0},                                       \
        {3006, KELVARA_CONTROL_EDIT, "", 50, 55, 50, 12, 0},                                               \
        {3007, KELVARA_CONTROL_SPIN, "", 100, 55, 10, 12, 3006},                                           \
        {4004, KELVARA_CONTROL_STATIC, TEXTS.width, 7, 73, 40, 8, 0},                                      \
        {3008, KELVARA_CONTROL_EDIT, "", 50, 71, 50, 12, 0},                                               \
        {3009, KELVARA_CONTROL_SPIN, "", 100, 71, 10, 12, 3008},                                           \
        {4005, KELVARA_CONTROL_STATIC, TEXTS.height, 7, 89, 40, 8, 0},                                     \
        {3010, KELVARA_CONTROL_EDIT, "", 50, 87, 50, 12, 0},                                               \
        {3011, KELVARA_CONTROL_SPIN, "", 100, 87, 10, 12, 3010},                                           \
        {3012, KELVARA_CONTROL_STATIC, "", 7, 105, 60, 8, 0},                                              \
        {3013, KELVARA_CONTROL_STATIC, "", 70, 105, 60, 8, 0},                                             \
        {3014, KELVARA_CONTROL_STATIC, "", 7, 117, 60, 8, 0},                                              \
        {3015, KELVARA_CONTROL_STATIC, "", 70, 117, 60, 8, 0},                                             \
    };                                                                                                     \
    const KELVARA_DIALOG kDialogs[] = {                                                                    \
        {IDD_SELRECTDLG, TEXTS.title, 137, 132, kControls, sizeof kControls / sizeof kControls[0]},        \
    };                                                                                                     \
    const KELVARA_CURSOR kCursors[] = {                                                                    \
        {IDC_PAN_GRAB, kelvara::kCursorSize, kelvara::kCursorSize, 8, 8, kGrab.pixels},                    \
        {IDC_PAN_OPEN, kelvara::kCursorSize, kelvara::kCursorSize, 8, 8, kOpen.pixels},                    \
    };                                                                                                     \
    const KELVARA_RESOURCES kTable = {KELVARA_MAGIC, KELVARA_VERSION, CODEPAGE, kDialogs, 1, kCursors, 2}; \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) const KELVARA_RESOURCES* KelvaraGetResources(void)   \
    {                                                                                                      \
        return &kTable;                                                                                    \
    }

}  // namespace kelvara
