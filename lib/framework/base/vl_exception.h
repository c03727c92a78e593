// The exception family of the framework and the convention that logs every throw.
//
// Every error the framework, datastore and application raise is a VlException (or a class
// derived from it), thrown by value with VL_THROW and caught by reference. Each carries a type
// text naming its kind and a message; its text form is "<type>: <message>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class VlLogger;
class VlLogMsg;

class VlException {
  public:
    virtual ~VlException() = default;

    const std::u16string& getType() const { return m_type; }
    const std::u16string& getMessage() const { return m_message; }

    // The type text, ": " and the message; used by throw and catch log lines.
    std::u16string text() const;

  protected:
    // Stores the type text; the message is empty until the subclass fills it.
    explicit VlException(std::u16string type) : m_type(std::move(type)) {}

    void setMessage(std::u16string message) { m_message = std::move(message); }
    void appendMessage(std::u16string_view more) { m_message.append(more); }

  private:
    std::u16string m_type;
    std::u16string m_message;
};

// An error reported by the C library or the operating system, described by its error text.
class VlSysException : public VlException {
  public:
    // Type text "VlFileException" (the historical name for every bare system error).
    explicit VlSysException(int code);
    VlSysException(std::u16string type, int code);

    int getCode() const { return m_code; }

  private:
    int m_code;
};

class VlFileException : public VlSysException {
  public:
    // Takes the last system error (errno) at construction.
    VlFileException();
    explicit VlFileException(int code);

  protected:
    VlFileException(std::u16string type, int code) : VlSysException(std::move(type), code) {}
};

// Opening a file failed; the message is the error text, ": " and the path.
class VlFileOpenException : public VlFileException {
  public:
    // Takes the last system error (errno) at construction.
    explicit VlFileOpenException(std::u16string path);
    VlFileOpenException(std::u16string path, int code);

    const std::u16string& getPath() const { return m_path; }

  private:
    std::u16string m_path;
};

// A stream, buffer or message ended early or held malformed data.
class VlIoException : public VlException {
  public:
    explicit VlIoException(std::u16string message);
};

// The last system error: the C library's errno (the only error source on this platform).
int lastSystemError();

// The C library's text for an error number; "Unknown error <n>" when it has none.
std::u16string systemErrorText(int code);

// The file-name part of a source path: the text after its last '\' or '/' (the whole text when
// it holds neither). Points into `path`; nothing is allocated.
const char16_t* stripSourcePath(const char16_t* path);
const char* stripSourcePath(const char* path);

// Logs "<file>:<line> THROW: <type>: <message>" at level 5 (or at the calling thread's
// VlThrowLogLevel) when the logger's effective level is that or more; otherwise does nothing.
// Never throws.
void logThrow(VlLogger* logger, const char16_t* fileName, int line, const VlException& e) noexcept;

// While it lives, the throws of the calling thread are logged at `level` instead of 5; scopes
// nest. A connection reading from a peer whose faults are counted rather than told one by one
// logs the throws of that peer's bad input at a debug level, so a peer failing in a loop cannot
// fill the disk with the log.
class VlThrowLogLevel {
  public:
    explicit VlThrowLogLevel(int level);
    ~VlThrowLogLevel();
    VlThrowLogLevel(const VlThrowLogLevel&) = delete;
    VlThrowLogLevel& operator=(const VlThrowLogLevel&) = delete;

  private:
    int m_previous;
};

// Writes the exception's text form.
VlLogMsg& operator<<(VlLogMsg& msg, const VlException& e);

namespace vl_detail {
// logThrow with a narrow source path (__FILE__), stripped to its file name.
void logThrowAt(VlLogger* logger, const char* sourcePath, int line, const VlException& e) noexcept;

// Logs the throw (only for VlException-derived objects) and throws a copy of `e` of its static
// type. Use through VL_THROW so that the location is the throw site's.
template <class E>
[[noreturn]] void throwLogged(VlLogger* logger, const char* file, int line, const E& e) {
    if constexpr (std::is_base_of_v<VlException, E>) {
        logThrowAt(logger, file, line, e);
    }
    throw e;
}
}  // namespace vl_detail

// Throws the exception built by the arguments after logging it on `logger` with this source
// file's name and line, e.g. VL_THROW(s_log, VlIoException(u"short read")).
#define VL_THROW(logger, ...) ::vl_detail::throwLogged((logger), __FILE__, __LINE__, __VA_ARGS__)
