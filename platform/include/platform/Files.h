#pragma once
// File services used by the utilities and the transfer component, on top of
// the file-system calls of FileSystem.h (where a test can break one of them).
// Every call that fails sets the calling thread's last error (LastError.h).
// On Windows the calls are the system's own (CreateFileA, the attributes
// native); links and pipes as described below are Linux's.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// True when a file (not a folder) of that name exists; FindFirstFile's test.
// The name itself counts: a symbolic link is present, even one that leads nowhere.
bool FileExists(const std::string& path);

// Removes the file; a symbolic link is removed, never what it points to. On
// success returns true. On failure returns false and sets the last error; a
// folder is never removed.
bool DeleteFile(const std::string& path);

// Reads the whole of a small file that must be a regular one: a pipe, a
// device or a folder is refused without being waited on. On success returns
// true with the bytes in `text`. On failure (also past `limit` bytes) returns
// false with `why` in plain words ("Is a directory", "not a regular file",
// "larger than N bytes", or the system's text).
bool ReadRegularFile(const std::string& path, size_t limit, std::string& text, std::string& why);

// A text file that is created new and written line by line, each line ended by
// CR LF. Creation is exclusive: an existing file or link is never opened or replaced.
class TextFileWriter {
 public:
  TextFileWriter() = default;
  ~TextFileWriter();  // closes a file still open, ignoring the result
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // On success the file exists, empty, and is open. On failure (the name is
  // taken, no write access, ...) returns false with the last error set.
  bool CreateNew(const std::string& path);
  // On success the line and CR LF reached the file. On failure returns false.
  bool WriteLine(std::string_view line);
  // On success everything written is on disk and the file is closed. On
  // failure returns false; the file is closed either way.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool WriteAll(std::string_view data);
  int fd_ = -1;
};

// An open file, in a Windows file handle's place.
using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;

// Opens for reading and writing, shared with other readers and writers.
// createAlways: an existing file is emptied, a missing one created
// (CREATE_ALWAYS); otherwise an existing file is kept as it is and a missing
// one created (OPEN_ALWAYS). A symbolic link is not followed (kErrorIsLink),
// and a read-only file (no write permission bit) is refused
// (kErrorAccessDenied) whoever runs the program, as Windows refuses it. A pipe
// opens without waiting for a reader. On failure returns kInvalidFile, last error set.
FileHandle FileOpenReadWrite(const std::string& path, bool createAlways);
// Opens an existing file for reading (OPEN_EXISTING). On failure returns
// kInvalidFile with the last error set. A folder does not open.
FileHandle FileOpenRead(const std::string& path);
// The local file that the path of a "file" address names. On Windows an
// address names a drive as "file:///C:/folder/file", whose path "/C:/..."
// is "C:/..."; elsewhere the path is the file's.
std::string LocalPathOfUrl(const std::string& urlPath);
// True when the host of a "file" address names this machine: none, or
// "localhost" (any case). A file address naming another host is no file here.
bool IsLocalFileHost(std::string_view host);
// Closes the handle; false (last error set) when the system reports a failure.
bool FileClose(FileHandle h);
// Size in bytes, or -1 on failure.
int64_t FileSizeOf(FileHandle h);
// Moves the position; returns the new position, or -1 on failure.
int64_t FileSeek(FileHandle h, int64_t offset, int whence /* 0 set, 1 current, 2 end */);
// Reads up to `count` bytes. On success returns true with `got` (0 at the
// end). On failure returns false with the last error set. Blocks while a pipe
// has nothing to give; a killed calling thread throws ThreadKilled.
bool FileRead(FileHandle h, void* buffer, size_t count, size_t& got);
// Writes all `count` bytes unless the system refuses; returns the count
// written, and when that is less, the last error says why. A file that cannot
// take bytes now (a full pipe of a handle from FileOpenReadWrite) is waited
// for where a kill of the calling thread ends the wait (ThreadKilled); with
// `wait` false the call returns at once with what went (last error kErrorWouldBlock).
size_t FileWrite(FileHandle h, const void* buffer, size_t count, bool wait = true);
// Makes the file exactly `size` bytes long; false on failure.
bool FileTruncate(FileHandle h, int64_t size);

// Windows file attributes.
inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;

// SetFileAttributes: read-only maps onto the write permission bits; the whole
// set is kept in the extended attribute user.DOSATTRIB (as "0x<hex>") where
// the file system allows it. A symbolic link is refused (kErrorIsLink). On success
// true. On failure false, last error set.
bool SetFileAttributes(const std::string& path, uint32_t attributes);
// The attributes as set; without a stored set, read-only from the permission
// bits plus ARCHIVE, as for a new file. 0xFFFFFFFF when the file is missing.
uint32_t GetFileAttributes(const std::string& path);

}  // namespace platform
