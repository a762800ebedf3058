// fuzz_support.cpp - the library's runs in memory, bounded, through its public interface.
#include "fuzz_support.h"

#include <sys/prctl.h>

#include <cstdio>
#include <sstream>
#include <streambuf>
#include <vector>

#include "fcm.h"

using namespace sorvik::internal;

// The library refuses what it cannot allocate; under the sanitizer that takes a null return. No
// single allocation may pass the targets' limit on a model set (kMaxCounterBytes): the checked
// heap marks every byte of a table it hands out, so a model text asking for tens of gigabytes
// would exhaust the fuzzer's memory before the library could refuse the rest of the text.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=1024"; }

namespace fuzz {

namespace {

bool g_installed = false;

// A stream buffer that keeps at most limit bytes and fails the write after that.
class CappedBuffer : public std::streambuf {
 public:
  CappedBuffer(std::string* out, size_t limit) : out_(out), limit_(limit) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (out_->size() + static_cast<size_t>(size) > limit_) return 0;
    out_->append(data, static_cast<size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::string* out_;
  size_t limit_;
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void InstallHooks() {
  if (g_installed) return;
  g_installed = true;
  // Counter tables are touched sparsely by small inputs: with 2 MiB pages every touch would clear
  // a whole huge page, so the targets keep to small pages (the results are the same).
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void Decode(const std::string& encoded, std::string* out, size_t limit) {
  std::istringstream in(encoded);
  CappedBuffer buffer(out, limit);
  std::ostream sink(&buffer);
  sorvik::DecodeOptions options;
  options.threads = 1;
  options.memoryLimit = kMaxCounterBytes;
  sorvik::Decode(in, sink, options);
}

void Look(const std::string& encoded, size_t limit) {
  std::istringstream in(encoded);
  sorvik::ReaderOptions options;
  options.cacheBytes = limit;
  options.memoryLimit = kMaxCounterBytes;
  sorvik::Reader reader(in, options);
  size_t seen = 0;
  auto count = [&](const char*, size_t size) { seen += size; };
  for (uint32_t r = 0; r < reader.size() && r < 8; r++) {
    reader.Header(r);
    reader.Contains(reader.record(r).name);
    const uint64_t length = reader.record(r).length;
    reader.Fetch(r, length / 2, length / 2 + 64, count);
    if (length <= limit) reader.WriteRecord(r, count);
  }
}

std::string Encode(const std::string& text, const sorvik::EncodeOptions& options) {
  std::istringstream in(text);
  std::ostringstream out;
  sorvik::Encode(in, out, options);
  return out.str();
}

bool IsRefusalOfTheText(const std::string& message) {
  for (const char* prefix : {"Error: unexpected eof", "Error: got '", "Error: header line of record",
                             "Error: the sequences hold", "Error: more than 4294967295 records",
                             "Error: the models of one part need", "Requested to create"}) {
    if (StartsWith(message, prefix)) return true;
  }
  return StartsWith(message, "Error: record ") && message.find("has no sequence") != std::string::npos;
}

int AuxCaseOrder(const char* auxModelText) {
  std::vector<std::string> tokens = StrToArgv(auxModelText);
  int order = -1;
  for (const char* keyword : {"-cs", "-cx", "-cc"}) {
    for (size_t i = 0; i + 1 < tokens.size(); i++) {
      int value = 0;
      if (tokens[i] == keyword && std::sscanf(tokens[i + 1].c_str(), "%d", &value) == 1) order = value;
    }
  }
  return order;
}

void ReleaseModelSet(ModelSet* set) { FreeModelSet(set); }

}  // namespace fuzz
