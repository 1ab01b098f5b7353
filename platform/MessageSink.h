#pragma once
// Where the program's messages go: standard error by default, one log line each in console mode, a
// message box once the interface installs its hook. Nothing here ever waits for a user; a question put
// to a sink that cannot ask gets the caller's default answer.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pelisk {

enum class MessageIcon {
    Plain,
    Error,
    Exclamation,
    Information,
    QuestionYesNo,  // a question with Yes and No buttons
};

enum class MessageAnswer { Ok, Yes, No };

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // Shows the text. A QuestionYesNo message returns the user's answer, or defaultAnswer where nobody
    // can be asked; any other message returns Ok.
    virtual MessageAnswer Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer) = 0;
};

// Writes "text\n" to standard error.
class CStderrMessageSink : public IMessageSink {
public:
    MessageAnswer Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer) override;
};

// The console mode's log: every message is one "%s\n" write of at most kMaxLogMessage characters, flushed
// at once so a crash later loses nothing. The stream is not owned.
class CLogMessageSink : public IMessageSink {
public:
    static constexpr std::size_t kMaxLogMessage = 1023;
    explicit CLogMessageSink(std::FILE* stream) : m_stream(stream) {}
    MessageAnswer Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer) override;
    // True once a write or flush of the log failed.
    bool Failed() const { return m_failed; }

private:
    std::FILE* m_stream;
    std::atomic<bool> m_failed{false};
};

// Hands every message to a function; the interface installs one that shows a message box.
class CHookMessageSink : public IMessageSink {
public:
    using Hook = std::function<MessageAnswer(std::string_view, MessageIcon, MessageAnswer)>;
    explicit CHookMessageSink(Hook hook) : m_hook(std::move(hook)) {}
    MessageAnswer Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer) override;

private:
    Hook m_hook;
};

// Installs the sink of the process (null restores standard error) and returns the one it replaces.
std::shared_ptr<IMessageSink> SetMessageSink(std::shared_ptr<IMessageSink> sink);
std::shared_ptr<IMessageSink> CurrentMessageSink();

// Shows a message through the sink in force. Safe from any thread; messages do not interleave.
MessageAnswer ShowMessage(std::string_view text, MessageIcon icon = MessageIcon::Plain,
                          MessageAnswer defaultAnswer = MessageAnswer::No);

}  // namespace pelisk
