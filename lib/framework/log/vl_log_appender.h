// Destinations of log lines. Every appender serialises its own writes, so lines from different
// threads never interleave within one appender, and writes UTF-8 bytes itself.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class VlLogger;

class VlLogAppender {
  public:
    virtual ~VlLogAppender() = default;
    // Writes one formatted line (it ends in a line feed). Write errors are ignored: the line is
    // lost and the next one is tried again.
    virtual void write(const VlLogger& logger, int level, std::u16string_view line) = 0;
    virtual void flush() {}

    // The appender a configuration names by `type`: "stderr", "stdout", "win32debug" (the
    // debugger output; here standard error) or "file" on `fileName` (opened for appending,
    // created with mode 0600; throws VlFileOpenException when it cannot be opened). Returns
    // nullptr for any other type.
    static std::unique_ptr<VlLogAppender> create(std::u16string_view type,
                                                 const std::u16string& fileName);
};

// Writes each line to a file descriptor it does not own, right away (no buffering kept).
class VlStreamAppender : public VlLogAppender {
  public:
    // How wide text becomes bytes: terminals take standard UTF-8; log files keep the stored
    // form in which each UTF-16 unit is encoded alone.
    enum class Encoding { kOsUtf8, kUnitUtf8 };

    explicit VlStreamAppender(int fd, Encoding encoding = Encoding::kOsUtf8);
    void write(const VlLogger& logger, int level, std::u16string_view line) override;

    static std::unique_ptr<VlStreamAppender> standardError();
    static std::unique_ptr<VlStreamAppender> standardOutput();

  protected:
    int fd() const { return m_fd; }

  private:
    std::mutex m_lock;
    int m_fd;
    Encoding m_encoding;
};

// Appends UTF-8 lines (no byte-order mark, each unit encoded alone) to a file it owns.
class VlFileAppender : public VlStreamAppender {
  public:
    // Opens `fileName` for appending, creating it with mode 0600. Throws VlFileOpenException
    // when the file cannot be opened.
    explicit VlFileAppender(const std::u16string& fileName);
    ~VlFileAppender() override;
    // Forces the file's operating-system buffers to disk.
    void flush() override;
};

// The configuration type "win32debug": there is no debugger channel here, so the lines go to
// standard error and documents that name this type still load.
class VlWin32DebugAppender : public VlStreamAppender {
  public:
    VlWin32DebugAppender();
};
