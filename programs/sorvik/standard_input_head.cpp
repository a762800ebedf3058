// standard_input_head.cpp - a stream buffer that gives the bytes already read, then the rest of
// the stream it stands in for.
#include "standard_input_head.h"

#include <iostream>
#include <streambuf>
#include <vector>

namespace {

class ReplayBuffer : public std::streambuf {
 public:
  ReplayBuffer(std::string head, std::streambuf* rest) : head_(std::move(head)), rest_(rest) {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // The head is given: the rest comes from the stream in blocks.
    const std::streamsize got = rest_->sgetn(block_.data(), static_cast<std::streamsize>(block_.size()));
    if (got <= 0) return traits_type::eof();
    setg(block_.data(), block_.data(), block_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string head_;
  std::streambuf* rest_;
  std::vector<char> block_ = std::vector<char>(size_t{1} << 16);
};

}  // namespace

std::string PeekStandardInput(size_t bytes) {
  std::streambuf* current = std::cin.rdbuf();
  std::string head(bytes, '\0');
  const std::streamsize got = current->sgetn(head.data(), static_cast<std::streamsize>(bytes));
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // Lives as long as std::cin may read through it: to the end of the program. A later look
  // stands in front of this one.
  std::cin.rdbuf(new ReplayBuffer(head, current));
  std::cin.clear();
  return head;
}
