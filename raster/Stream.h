#pragma once
// Byte streams the codecs read and write: an abstract CStream, one over stdio and one over memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>

class CStream {
public:
    virtual ~CStream() = default;
    virtual bool Close() = 0;
    virtual std::size_t Read(void* buffer, std::size_t size, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t size, std::size_t count) = 0;
    // origin: 0 start, 1 current position, 2 end
    virtual bool Seek(std::int32_t offset, int origin) = 0;
    virtual std::int32_t Tell() = 0;
    virtual std::int32_t Size() = 0;
    virtual bool Flush() = 0;
    virtual bool AtEnd() = 0;
    virtual std::int32_t HasError() = 0;
    virtual bool PutByte(std::uint8_t byte);
    virtual int GetByte() = 0;  // 0-255, or -1
    virtual char* GetLine(char* buffer, int size) = 0;
    virtual int ScanFormat(const char* format, void* output) = 0;  // one output only
};

// Over a stdio stream. A stream passed in is never closed by this object.
class CStdioStream : public CStream {
public:
    CStdioStream();  // no stream; would own one it opened
    explicit CStdioStream(std::FILE* stream);
    ~CStdioStream() override;
    CStdioStream(const CStdioStream&) = delete;
    CStdioStream& operator=(const CStdioStream&) = delete;

    bool Close() override;
    std::size_t Read(void* buffer, std::size_t size, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t size, std::size_t count) override;
    bool Seek(std::int32_t offset, int origin) override;
    std::int32_t Tell() override;
    std::int32_t Size() override;
    bool Flush() override;
    bool AtEnd() override;
    std::int32_t HasError() override;
    bool PutByte(std::uint8_t byte) override;
    int GetByte() override;
    char* GetLine(char* buffer, int size) override;
    int ScanFormat(const char* format, void* output) override;

protected:
    std::FILE* m_stream = nullptr;
    bool m_closeOnDestroy = false;
};

// Over a memory buffer that grows in 64 KiB steps while written.
class CMemStream : public CStream {
public:
    // A null buffer makes an empty stream that owns what it later allocates. A given buffer is read and
    // written in place and is not owned; growing past its size moves the data into an owned copy.
    explicit CMemStream(std::uint8_t* buffer = nullptr, std::int32_t size = 0);
    ~CMemStream() override;
    CMemStream(const CMemStream&) = delete;
    CMemStream& operator=(const CMemStream&) = delete;

    bool OpenEmpty();
    std::uint8_t* GetDataPointer(bool detach = false);
    std::int32_t GetCapacity() const { return m_capacity; }

    bool Close() override;
    std::size_t Read(void* buffer, std::size_t size, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t size, std::size_t count) override;
    bool Seek(std::int32_t offset, int origin) override;
    std::int32_t Tell() override;
    std::int32_t Size() override;
    bool Flush() override;
    bool AtEnd() override;
    std::int32_t HasError() override;
    bool PutByte(std::uint8_t byte) override;
    int GetByte() override;
    char* GetLine(char* buffer, int size) override;
    int ScanFormat(const char* format, void* output) override;

protected:
    bool Grow(std::int64_t needed);

    std::uint8_t* m_buffer = nullptr;
    std::int32_t m_size = 0;  // end of the written data
    bool m_ownsBuffer = false;
    std::int32_t m_position = 0;
    std::int32_t m_capacity = 0;  // allocated bytes
    bool m_atEnd = false;
};
