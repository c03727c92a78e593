// VlFileIO: file access of the imaging layer, and copyFile.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/format/vl_data_locator.h"

class VlBufChunk;

// Access flags of VlFileIO::open.
enum VlFileIOFlags : int32_t {
    kFileIORead = 1,
    kFileIOWrite = 2,
    kFileIOCreate = 4,
};

// Reads a file whole, or replaces one, by the path of a locator. Log lines go to the logger
// "graphics.vlfileio". One thread at a time.
//
// Reading (flags without kFileIOWrite): the file is opened as it is and its size taken at open.
// Writing (kFileIOWrite): the bytes go to a new temporary file in the destination's folder
// (mode 0600, or the mode of the file it replaces); close renames it over the destination when
// every write succeeded, otherwise removes it, so the destination holds either its old bytes or
// exactly the new ones. Without kFileIOCreate the destination must exist already.
class VlFileIO {
  public:
    explicit VlFileIO(const VlDataLocator& locator);
    // Closes the file; a write that was not closed successfully leaves the destination as it was.
    ~VlFileIO();

    VlFileIO(const VlFileIO&) = delete;
    VlFileIO& operator=(const VlFileIO&) = delete;

    // Opens for `flags` (a previous open is discarded first). Reading succeeds only for a regular
    // file of 1 to INT32_MAX bytes; writing succeeds when the temporary file could be created.
    // A failed open logs at level 8 and answers false; it never throws VlFileOpenException.
    // Throws VlFileException when the size of an opened file cannot be taken.
    bool open(int32_t flags);

    // Reads up to `n` bytes from the current position, at most up to the size taken at open,
    // looping until they arrived or the file ended. When at least one byte arrived, `chunk` owns
    // a block of exactly those bytes (allocated with malloc) and the count is returned; at the
    // end of the file, on an error, or when the file is open for writing, 0 and the chunk is
    // left unchanged.
    int32_t read(VlBufChunk& chunk, int32_t n);

    // read of the size taken at open; true when all of it arrived. False when no file is open
    // for reading.
    bool readAll(VlBufChunk& chunk);

    // Writes the chunk's used bytes after those written before. On an error logs
    // "VlFileIO::Write: File IO Error: <system text>" (or "VlFileIO::Write: Short write.") at
    // level 5 with the source position and answers false; the file is then not put in place.
    bool Write(const VlBufChunk& chunk);

    // Closes the file. For a write: true when the destination now holds exactly the bytes
    // written; false (the destination unchanged, the temporary file removed) after a failed
    // write or when the bytes could not be made durable and renamed into place. For a read:
    // true. False when nothing was open.
    bool close();

    // The size in bytes taken at open (0 for a write).
    int32_t size() const { return m_size; }

  private:
    bool openForReading(int systemFlags);
    bool openForWriting(int systemFlags);
    void logOpenFailure(int error) const;
    // Closes the descriptor and removes an unfinished temporary file.
    void discard();

    VlDataLocator m_locator;
    int m_fd = -1;
    int32_t m_size = 0;
    int32_t m_flags = 0;
    int64_t m_position = 0;          // bytes read so far
    std::u16string m_temporaryPath;  // set while a replacement is being written
    bool m_writeFailed = false;
};

// Copies the file at `source` to `destination` through "file" locators: reads the source whole,
// then writes the destination as VlFileIO replaces files. False when the source cannot be read
// whole (an empty source included; nothing is created then) or the destination cannot be
// written (it is then left as it was).
bool copyFile(const std::u16string& source, const std::u16string& destination);
