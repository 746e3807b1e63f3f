/*
 * Packs typed fields into length-framed records and moves them over a stream socket. Int and Text
 * fill a message, Encode puts length and kind in front, and Send writes the bytes out. On the
 * other side, Receive and ReadAvailable append raw bytes to one buffer, TakeQueued cuts complete
 * records from it into the queue, and Pop hands them out in arrival order. Fields carry no type
 * tags, so the reader has to ask for them in the order they were written.
 */
#include "app/worker/channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumora {

namespace {

// A record larger than this is a broken stream, not a message.
constexpr uint32_t kMaxMessageBytes = 64u << 20;

// Low byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}

uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  // The uint8_t cast matters where char is signed: without it a byte 0xff would widen to
  // 0xffffffff and spoil the higher bytes.
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p[i])) << (8 * i);
  return v;
}

}  // namespace

// ---------------------------------------------------------------- message
TWorkerMessage& TWorkerMessage::Int(int64_t value) {
  const uint64_t v = uint64_t(value);
  for (int i = 0; i < 8; ++i) data_.push_back(char((v >> (8 * i)) & 0xff));
  return *this;
}

TWorkerMessage& TWorkerMessage::Text(const std::string& value) {
  PutU32(data_, uint32_t(value.size()));
  data_ += value;
  return *this;
}

int64_t TWorkerMessage::NextInt() {
  if (data_.size() - pos_ < 8 || pos_ > data_.size()) {
    bad_ = true;
    return 0;
  }
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(uint8_t(data_[pos_ + size_t(i)])) << (8 * i);
  pos_ += 8;
  return int64_t(v);
}

std::string TWorkerMessage::NextText() {
  if (data_.size() - pos_ < 4 || pos_ > data_.size()) {
    bad_ = true;
    return std::string();
  }
  const uint32_t n = GetU32(data_.data() + pos_);
  pos_ += 4;
  // A length running past the data moves pos_ to the end, so later reads don't take the leftover
  // text bytes for fields.
  if (data_.size() - pos_ < n) {
    bad_ = true;
    pos_ = data_.size();
    return std::string();
  }
  std::string s = data_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::string TWorkerMessage::Encode() const {
  std::string s;
  s.reserve(5 + data_.size());
  // The length counts the kind byte and the fields but not itself: a message with one Int has
  // length 9 and takes 13 bytes on the socket.
  PutU32(s, uint32_t(1 + data_.size()));
  s.push_back(char(kind_));
  s += data_;
  return s;
}

TWorkerMessage TWorkerMessage::Decode(const std::string& body) {
  TWorkerMessage m;
  if (body.empty()) {
    m.bad_ = true;
    return m;
  }
  m.kind_ = uint8_t(body[0]);
  m.data_ = body.substr(1);
  return m;
}

// ---------------------------------------------------------------- channel
TWorkerChannel::~TWorkerChannel() { Close(); }

// Leaving -1 in other keeps its destructor from closing the descriptor now owned here.
TWorkerChannel::TWorkerChannel(TWorkerChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), queue_(std::move(other.queue_)) {}

TWorkerChannel& TWorkerChannel::operator=(TWorkerChannel&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    queue_ = std::move(other.queue_);
  }
  return *this;
}

void TWorkerChannel::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TWorkerChannel::Send(const TWorkerMessage& message) {
  if (fd_ < 0) return false;
  const std::string bytes = message.Encode();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool TWorkerChannel::TakeQueued() {
  while (buffer_.size() >= 4) {
    const uint32_t n = GetU32(buffer_.data());
    if (n == 0 || n > kMaxMessageBytes) return false;
    // An incomplete record stays in the buffer until a later read brings the rest.
    if (buffer_.size() - 4 < n) break;
    queue_.push_back(TWorkerMessage::Decode(buffer_.substr(4, n)));
    buffer_.erase(0, 4 + size_t(n));
  }
  return true;
}

bool TWorkerChannel::Receive(TWorkerMessage& message) {
  for (;;) {
    if (Pop(message)) return true;
    if (fd_ < 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    if (!TakeQueued()) return false;
  }
}

bool TWorkerChannel::ReadAvailable() {
  if (fd_ < 0) return false;
  for (;;) {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    buffer_.append(chunk, size_t(n));
    if (!TakeQueued()) return false;
    // A short read means the socket was drained for now; a full chunk may have more behind it, so
    // the loop reads again.
    if (size_t(n) < sizeof chunk) return true;
  }
}

bool TWorkerChannel::Pop(TWorkerMessage& message) {
  if (queue_.empty()) return false;
  message = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

}  // namespace lumora
