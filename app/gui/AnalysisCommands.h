#pragma once
// The document's analysis commands (Info, Statistics and Region Statistics, Levels and Region Histogram)
// and the frame's Palette and Options commands: each shows its dialog over the plain models and hands what
// it changes to the document through app/DocumentCommands.
class CNOAAApp;
class CNOAADoc;
class CNOAAView;
class wxWindow;

// Runs one of those commands; false for any other id. The caller has checked the command's enable rule.
bool RunAnalysisCommand(int id, wxWindow* parent, CNOAAApp& app, CNOAADoc& doc, CNOAAView& view);
