// Messages between a process and the worker processes it starts: records of
// a kind byte and a sequence of integers and byte strings, framed by a
// 32-bit length on a stream socket. The parent reads without blocking and
// takes whole records as they arrive; a worker reads and writes blocking.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace lumora {

class TWorkerMessage {
 public:
  TWorkerMessage() = default;
  explicit TWorkerMessage(uint8_t kind) : kind_(kind) {}

  uint8_t Kind() const { return kind_; }

  // ---- writing
  TWorkerMessage& Int(int64_t value);
  TWorkerMessage& Text(const std::string& value);

  // ---- reading, in the order written; a value past the end reads as 0 / ""
  // and marks the message bad.
  int64_t NextInt();
  std::string NextText();
  bool Bad() const { return bad_; }

  // The framed bytes (length, kind, fields) and the parse of a body.
  std::string Encode() const;
  static TWorkerMessage Decode(const std::string& body);

 private:
  uint8_t kind_ = 0;
  std::string data_;
  size_t pos_ = 0;
  bool bad_ = false;
};

// One end of a socket pair. Owns the descriptor.
class TWorkerChannel {
 public:
  TWorkerChannel() = default;
  explicit TWorkerChannel(int fd) : fd_(fd) {}
  ~TWorkerChannel();
  TWorkerChannel(const TWorkerChannel&) = delete;
  TWorkerChannel& operator=(const TWorkerChannel&) = delete;
  TWorkerChannel(TWorkerChannel&& other) noexcept;
  TWorkerChannel& operator=(TWorkerChannel&& other) noexcept;

  int Fd() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Close();

  // Writes the whole message (blocking); false when the other end is gone.
  // Never raises SIGPIPE.
  bool Send(const TWorkerMessage& message);
  // Blocks until one whole message arrived; false at the end of the stream
  // or on a read error.
  bool Receive(TWorkerMessage& message);

  // Parent side: reads what is available now (the descriptor is polled by
  // the caller) and queues the whole messages. False once the other end has
  // closed (the queued messages stay readable).
  bool ReadAvailable();
  bool Pop(TWorkerMessage& message);

 private:
  bool TakeQueued();
  int fd_ = -1;
  std::string buffer_;
  std::deque<TWorkerMessage> queue_;
};

}  // namespace lumora
