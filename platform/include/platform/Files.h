#pragma once
// File services used by the utilities and the transfer component.
// Every call that fails sets the calling thread's last error (LastError.h).
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// True when a file (not a folder) of that name exists; FindFirstFile's test.
bool FileExists(const std::string& path);

// Removes the file. On success returns true. On failure returns false and sets
// the last error; a folder is never removed.
bool DeleteFile(const std::string& path);

// A text file that is created new and written line by line, each line ended by
// CR LF. Creation is exclusive: an existing file is never opened or replaced.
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

}  // namespace platform
