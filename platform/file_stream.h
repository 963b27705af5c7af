#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/unique_fd.h"

namespace corvane {

// What becomes of a written file once its transfer has received everything: an atomic upload
// puts its hidden temporary file in the target's place here. An object destroyed without
// Complete having succeeded undoes the upload (the temporary file is removed). An upload under
// a quota also learns here how far it may grow, and is taken back when it would grow further.
class FileCompletion {
 public:
  virtual ~FileCompletion() = default;
  // Throws std::runtime_error with the system's text; the target then stays as it was.
  virtual void Complete(int fd) = 0;
  // Whether the upload's growth is limited (Grant then says by how much).
  virtual bool Limited() const { return false; }
  // Room for wanted more bytes, asked whenever the upload has written what it was given: the
  // bytes granted, at most wanted; fewer when the limit is reached. Throws std::runtime_error.
  virtual std::uint64_t Grant(std::uint64_t wanted) { return wanted; }
  // The upload passed its limit: takes back what it wrote. Nothing to do by default.
  virtual void Discard(int /*fd*/) {}
};

// One open file handed to a transfer: a position, reads and writes at it, and the size.
// Errors throw std::runtime_error with the system's error text.
class FileStream {
 public:
  // size_when_opened: the file's size as its opener saw it (-1: not known).
  explicit FileStream(UniqueFd fd, std::unique_ptr<FileCompletion> completion = nullptr,
                      long long size_when_opened = -1)
      : completion_(std::move(completion)), fd_(std::move(fd)), opened_size_(size_when_opened) {}
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int Fd() const { return fd_.Get(); }

  long long Position() const { return position_; }
  void Seek(long long position) { position_ = position; }
  void SeekToEnd() { position_ = Size(); }
  long long Size() const;
  // The size when the file was opened, when its opener told it, else Size(): a transfer takes
  // the file as it was at its command and need not ask again.
  long long SizeWhenOpened() const { return opened_size_ >= 0 ? opened_size_ : Size(); }
  void SetSize(long long size);
  // Reserves disk space for the first size bytes without changing the file's size or content;
  // only a help, so a failure is ignored.
  void Reserve(long long size) noexcept;

  // Reads at the position and advances it; returns 0 at the end of the file.
  std::size_t Read(void* buffer, std::size_t size);
  // Writes everything at the position and advances it.
  void Write(const void* data, std::size_t size);

  // An upload received whole: makes the written file final (see FileCompletion); nothing to do
  // for a file written in place. Throws std::runtime_error.
  void Complete();
  // The file's limit of growth (see FileCompletion): none without a completion.
  bool Limited() const { return completion_ && completion_->Limited(); }
  std::uint64_t Grant(std::uint64_t wanted) {
    return completion_ ? completion_->Grant(wanted) : wanted;
  }
  // An upload that passed its limit: takes back what it wrote.
  void Discard() {
    if (completion_) completion_->Discard(Fd());
  }

 private:
  std::unique_ptr<FileCompletion> completion_;  // goes after fd_: the lock is released first
  UniqueFd fd_;
  long long position_ = 0;
  long long opened_size_ = -1;
};

}  // namespace corvane
