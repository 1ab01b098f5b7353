#include "platform/MessageSink.h"

#include <mutex>

namespace pelisk {

namespace {

MessageAnswer NoUserAnswer(MessageIcon icon, MessageAnswer defaultAnswer)
{
    return icon == MessageIcon::QuestionYesNo ? defaultAnswer : MessageAnswer::Ok;
}

struct SinkState {
    std::mutex mutex;  // guards the members only: a box shown by the hook must not hold up other threads
    std::shared_ptr<IMessageSink> sink;
    std::thread::id interfaceThread;
    MessageForwarder forwarder;
    std::vector<PENDING_MESSAGE> pending;
};

SinkState& State()
{
    static SinkState state;
    return state;
}

}  // namespace

MessageAnswer CStderrMessageSink::Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer)
{
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return NoUserAnswer(icon, defaultAnswer);
}

MessageAnswer CLogMessageSink::Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer)
{
    if (!m_stream) {
        m_failed = true;
        return NoUserAnswer(icon, defaultAnswer);
    }
    std::string_view cut = text.substr(0, kMaxLogMessage);
    // The message stops at a zero byte, as a formatted C text would.
    cut = cut.substr(0, cut.find('\0'));
    std::string line(cut);
    line.push_back('\n');
    const bool written = std::fwrite(line.data(), 1, line.size(), m_stream) == line.size();
    if (std::fflush(m_stream) != 0 || !written) {
        // A message the log cannot hold (a full disk) still reaches the user, whole.
        m_failed = true;
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return NoUserAnswer(icon, defaultAnswer);
}

MessageAnswer CHookMessageSink::Show(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer)
{
    if (!m_hook) return NoUserAnswer(icon, defaultAnswer);
    return m_hook(text, icon, defaultAnswer);
}

std::shared_ptr<IMessageSink> SetMessageSink(std::shared_ptr<IMessageSink> sink)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    if (sink && sink->NeedsInterfaceThread()) State().interfaceThread = std::this_thread::get_id();
    std::shared_ptr<IMessageSink> old = std::move(State().sink);
    State().sink = std::move(sink);
    return old;
}

std::shared_ptr<IMessageSink> CurrentMessageSink()
{
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        if (State().sink) return State().sink;
    }
    static const std::shared_ptr<IMessageSink> stderrSink = std::make_shared<CStderrMessageSink>();
    return stderrSink;
}

void SetInterfaceThread(std::thread::id id)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().interfaceThread = id;
}

bool IsInterfaceThread()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().interfaceThread == std::this_thread::get_id();
}

void SetMessageForwarder(MessageForwarder forwarder)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().forwarder = std::move(forwarder);
}

std::vector<PENDING_MESSAGE> TakePendingMessages()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    std::vector<PENDING_MESSAGE> taken;
    taken.swap(State().pending);
    return taken;
}

MessageAnswer ShowMessage(std::string_view text, MessageIcon icon, MessageAnswer defaultAnswer)
{
    const std::shared_ptr<IMessageSink> sink = CurrentMessageSink();
    if (sink->NeedsInterfaceThread() && !IsInterfaceThread()) {
        // A box from a worker would run the toolkit off its thread and hold the worker up for a user.
        PENDING_MESSAGE message{std::string(text), icon, defaultAnswer};
        MessageForwarder forwarder;
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            if (State().forwarder)
                forwarder = State().forwarder;
            else
                State().pending.push_back(std::move(message));
        }
        if (forwarder) forwarder(std::move(message));
        return NoUserAnswer(icon, defaultAnswer);
    }
    // Each sink writes a message with one call, so messages from several threads do not interleave.
    return sink->Show(text, icon, defaultAnswer);
}

}  // namespace pelisk
