#pragma once
// Where the program's messages go: standard error by default, one log line each in console mode, a
// message box once the interface installs its hook. Nothing here ever waits for a user; a question put
// to a sink that cannot ask gets the caller's default answer.
//
// Any thread may show a message. A sink that talks to the user (the interface's message boxes) is only
// ever called on the interface thread: from any other thread the message is handed to the interface
// thread (or kept for it) and the caller goes on at once with the answer nobody could give.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    // True for a sink that talks to the user: it may be called on the interface thread only.
    virtual bool NeedsInterfaceThread() const { return false; }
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
    bool NeedsInterfaceThread() const override { return true; }

private:
    Hook m_hook;
};

// A message given off the interface thread, waiting to be shown there.
struct PENDING_MESSAGE {
    std::string text;
    MessageIcon icon = MessageIcon::Plain;
    MessageAnswer defaultAnswer = MessageAnswer::No;
};

// Installs the sink of the process (null restores standard error) and returns the one it replaces. A sink
// that talks to the user makes the installing thread the interface thread.
std::shared_ptr<IMessageSink> SetMessageSink(std::shared_ptr<IMessageSink> sink);
std::shared_ptr<IMessageSink> CurrentMessageSink();

// Names the interface thread (the one installing a user-facing sink is named already).
void SetInterfaceThread(std::thread::id id);
bool IsInterfaceThread();

// Off the interface thread, a message for a sink that talks to the user goes to this function (the
// interface posts it to its own thread); it is called on the thread that gave the message. Without one the
// message waits until the interface thread takes it with TakePendingMessages. Null removes the function.
using MessageForwarder = std::function<void(PENDING_MESSAGE)>;
void SetMessageForwarder(MessageForwarder forwarder);
// The waiting messages, oldest first; the queue is emptied.
std::vector<PENDING_MESSAGE> TakePendingMessages();

// Shows a message through the sink in force. Safe from any thread; messages do not interleave. Off the
// interface thread a user-facing sink is not called: the message is forwarded or queued and the answer is
// Ok, or defaultAnswer for a question.
MessageAnswer ShowMessage(std::string_view text, MessageIcon icon = MessageIcon::Plain,
                          MessageAnswer defaultAnswer = MessageAnswer::No);

}  // namespace pelisk
