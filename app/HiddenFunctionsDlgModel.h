#pragma once
// The hidden functions dialog (342) without a window: the histogram levels and files, the wind-angle
// companions loaded by hand, and the switches of the view's hidden click functions and of the open road.
// Save and Load need a data file (without one they are disabled rather than doing nothing).
#include <cstdint>
#include <string>

class CNOAADoc;
class COptionsTable;

class CHiddenFunctionsDlgModel {
public:
    CHiddenFunctionsDlgModel(COptionsTable& options, CNOAADoc& doc);

    std::string lowText, highText;      // 1084, 1085
    std::string speedFile, albedoFile;  // 1204, 1205
    std::int32_t trySpeed = 0, tryAlbedo = 0, forceCh4 = 0, forceAirs = 0;
    std::int32_t copyDistance = 0, copyVecObject = 0, showInfo = 0, replaceColor = 0;
    std::int32_t colorNum = 11;  // 1212, automatic 11

    bool HaveDataFile() const;
    bool ColorEnabled() const { return replaceColor != 0; }

    // Takes the dialog's values over into the settings and the document; false with a message when a level
    // is not a number (nothing is taken over then).
    bool TakeOver(std::string& message);
    // The "Save" path: the data folder and the file's output name with ".hst".
    std::string DefaultHistogramPath() const;
    std::string DefaultHistogramName() const;
    // Counts and writes the histogram; 0, or 1 with a message (no data file, equal levels, a failed write).
    int SaveHistogram(const std::string& path, std::string& message);
    // "Load": releases both companions and loads the named ones; the arrows are rebuilt from a speed file.
    void LoadCompanions();
    // OK: the values and the colour number.
    bool Apply(std::string& message);

private:
    COptionsTable& m_options;
    CNOAADoc& m_doc;
};
