#pragma once
// A data document with its view over an application object, without a window, as the document tests use
// it: the host records the title and the recent files and can run code from the open's event pump; every
// message shown is kept.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/StatusText.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

inline std::string Sample(const char* name) { return (testsupport::SourceDir() / "samples" / name).string(); }

// A host that records what the document shows and can start a second open from inside the first.
class FakeHost : public INOAADocHost {
public:
    CPeliskStatusBar bar;
    std::string title;
    std::vector<std::string> recent;
    std::function<void()> onPump;
    CPeliskStatusBar* StatusBar() override { return &bar; }
    void PumpOneEvent() override
    {
        if (onPump) onPump();
    }
    void SetWindowTitle(const std::string& t) override { title = t; }
    void AddToRecentFiles(const std::string& path) override { recent.push_back(path); }
};

class DocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pelisk::UseBuiltInResources();
        app.m_Options.SetDefaults();
        previousSink = pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [this](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer a) {
                messages.emplace_back(text);
                return a;
            }));
        doc = std::make_unique<CNOAADoc>(app, &host);
        view = std::make_unique<CNOAAView>(app.m_Options);
        doc->AddView(view.get());
    }
    void TearDown() override
    {
        doc.reset();
        view.reset();
        pelisk::SetMessageSink(previousSink);
    }

    CNOAAApp app;
    FakeHost host;
    std::unique_ptr<CNOAADoc> doc;
    std::unique_ptr<CNOAAView> view;
    std::vector<std::string> messages;
    std::shared_ptr<pelisk::IMessageSink> previousSink;
};

}  // namespace
